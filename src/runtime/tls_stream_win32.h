// TLS client through SChannel over any ByteStream, with an explicit check of the server's
// certificate chain and host name after the handshake.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"
#include "base/time.h"
#include "runtime/byte_stream.h"
#include "runtime/net_handles_win32.h"

namespace brelmo {

enum class TlsError {
  CredentialsUnavailable,  // the SChannel provider could not be set up
  HandshakeFailed,
  CertificateUntrusted,     // no chain to a trusted root
  CertificateNameMismatch,  // valid chain, but not for this host
  CertificateInvalid,       // any other certificate fault (expired, wrong usage, unreadable)
};

// A failed tls_connect and the code that says why, for tests and a debugger: the SSPI status
// (credentials, handshake) or the certificate policy's error (for a fault seen only in the
// chain's trust flags, the error Windows' policy gives for it); 0 when the stream under the
// handshake failed.
struct TlsFailure {
  TlsError error = TlsError::HandshakeFailed;
  SECURITY_STATUS status = 0;
};

class TlsStream final : public ByteStream {
 public:
  TlsStream(std::unique_ptr<ByteStream> inner, UniqueCredentials credentials, UniqueSecurityContext context,
            std::wstring host, SecretBytes received);

  StreamRead read_some(std::span<std::uint8_t> buffer, MonoTime deadline) override;
  // All records of one call go to the socket in one write, under one write time-out.
  bool write_all(std::span<const std::uint8_t> bytes) override;
  void set_write_timeout(std::chrono::milliseconds timeout) override { inner_->set_write_timeout(timeout); }

 private:
  // Declared in release order: the context before the credentials, the socket last.
  std::unique_ptr<ByteStream> inner_;
  UniqueCredentials credentials_;
  UniqueSecurityContext context_;
  std::wstring host_;
  SecPkgContext_StreamSizes sizes_{};
  bool sizes_known_ = false;
  SecretBytes received_;  // ciphertext not yet decrypted; may end inside a record
  SecretBytes plain_;     // decrypted bytes not yet handed out
  std::size_t plain_offset_ = 0;
  bool closed_ = false;  // the server sent close_notify
  bool broken_ = false;
};

// Runs the handshake with SNI `host` (a name or an IP literal without brackets) before
// `deadline`, then verifies the server's chain to the system's roots and the host name.
Result<std::unique_ptr<TlsStream>, TlsFailure> tls_connect(std::unique_ptr<ByteStream> inner, std::string_view host,
                                                           MonoTime deadline);

}  // namespace brelmo
