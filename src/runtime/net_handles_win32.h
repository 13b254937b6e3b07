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

struct SocketTraits {
  using Type = SOCKET;
  static Type invalid() noexcept { return INVALID_SOCKET; }
  static void close(Type s) noexcept { closesocket(s); }
};
using UniqueSocket = UniqueHandle<SocketTraits>;

struct WsaEventTraits {
  using Type = WSAEVENT;
  static Type invalid() noexcept { return WSA_INVALID_EVENT; }
  static void close(Type e) noexcept { WSACloseEvent(e); }
};
using UniqueWsaEvent = UniqueHandle<WsaEventTraits>;

struct AddressInfoTraits {
  using Type = PADDRINFOW;
  static Type invalid() noexcept { return nullptr; }
  static void close(Type list) noexcept { FreeAddrInfoW(list); }
};
using UniqueAddressInfo = UniqueHandle<AddressInfoTraits>;

// SSPI handles are two-word records with no null value; all ones is what
// SecInvalidateHandle writes, and what no live handle ever holds.
struct SspiHandle {
  SecHandle value{static_cast<ULONG_PTR>(-1), static_cast<ULONG_PTR>(-1)};
  friend bool operator==(const SspiHandle& a, const SspiHandle& b) noexcept {
    return a.value.dwLower == b.value.dwLower && a.value.dwUpper == b.value.dwUpper;
  }
};

struct CredentialsTraits {
  using Type = SspiHandle;
  static Type invalid() noexcept { return {}; }
  static void close(Type h) noexcept { FreeCredentialsHandle(&h.value); }
};
using UniqueCredentials = UniqueHandle<CredentialsTraits>;

struct SecurityContextTraits {
  using Type = SspiHandle;
  static Type invalid() noexcept { return {}; }
  static void close(Type h) noexcept { DeleteSecurityContext(&h.value); }
};
using UniqueSecurityContext = UniqueHandle<SecurityContextTraits>;

// Output tokens that SSPI allocated (ISC_REQ_ALLOCATE_MEMORY).
struct ContextBufferTraits {
  using Type = void*;
  static Type invalid() noexcept { return nullptr; }
  static void close(Type p) noexcept { FreeContextBuffer(p); }
};
using UniqueContextBuffer = UniqueHandle<ContextBufferTraits>;

struct CertContextTraits {
  using Type = PCCERT_CONTEXT;
  static Type invalid() noexcept { return nullptr; }
  static void close(Type c) noexcept { CertFreeCertificateContext(c); }
};
using UniqueCertContext = UniqueHandle<CertContextTraits>;

struct CertChainTraits {
  using Type = PCCERT_CHAIN_CONTEXT;
  static Type invalid() noexcept { return nullptr; }
  static void close(Type c) noexcept { CertFreeCertificateChain(c); }
};
using UniqueCertChain = UniqueHandle<CertChainTraits>;

struct CertStoreTraits {
  using Type = HCERTSTORE;
  static Type invalid() noexcept { return nullptr; }
  static void close(Type s) noexcept { CertCloseStore(s, 0); }
};
using UniqueCertStore = UniqueHandle<CertStoreTraits>;

}  // namespace brelmo
