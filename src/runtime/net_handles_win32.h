// Owners for the socket, SSPI and certificate handles of the WebSocket transport, on the
// UniqueHandle template of base/handle_win32.h.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <security.h>
#include <schannel.h>

#include "base/handle_win32.h"

namespace brelmo {

inline SOCKET invalid_socket() noexcept { return INVALID_SOCKET; }

// SSPI handles are two-word records with no null value; all ones is what
// SecInvalidateHandle writes, and what no live handle ever holds.
struct SspiHandle {
  SecHandle value{static_cast<ULONG_PTR>(-1), static_cast<ULONG_PTR>(-1)};
  friend bool operator==(const SspiHandle& a, const SspiHandle& b) noexcept {
    return a.value.dwLower == b.value.dwLower && a.value.dwUpper == b.value.dwUpper;
  }
};

// The SSPI and store calls take more than the handle.
inline void free_credentials(SspiHandle h) noexcept { FreeCredentialsHandle(&h.value); }
inline void delete_security_context(SspiHandle h) noexcept { DeleteSecurityContext(&h.value); }
inline void close_cert_store(HCERTSTORE store) noexcept { CertCloseStore(store, 0); }

using UniqueSocket = UniqueHandle<SOCKET, &closesocket, &invalid_socket>;
// WSA_INVALID_EVENT is null.
using UniqueWsaEvent = UniqueHandle<WSAEVENT, &WSACloseEvent>;
using UniqueAddressInfo = UniqueHandle<PADDRINFOW, &FreeAddrInfoW>;
using UniqueCredentials = UniqueHandle<SspiHandle, &free_credentials>;
using UniqueSecurityContext = UniqueHandle<SspiHandle, &delete_security_context>;
// Output tokens that SSPI allocated (ISC_REQ_ALLOCATE_MEMORY).
using UniqueContextBuffer = UniqueHandle<void*, &FreeContextBuffer>;
using UniqueCertContext = UniqueHandle<PCCERT_CONTEXT, &CertFreeCertificateContext>;
using UniqueCertChain = UniqueHandle<PCCERT_CHAIN_CONTEXT, &CertFreeCertificateChain>;
using UniqueCertStore = UniqueHandle<HCERTSTORE, &close_cert_store>;

}  // namespace brelmo
