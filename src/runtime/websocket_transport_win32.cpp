#include "runtime/websocket_transport_win32.h"

#include <algorithm>

#include "runtime/socket_stream_win32.h"
#include "runtime/tls_stream_win32.h"

namespace brelmo {
namespace {

LinkTransportError from_connect(ConnectError error) {
  switch (error) {
    case ConnectError::WinsockUnavailable: return LinkTransportError::WinsockUnavailable;
    case ConnectError::ResolveFailed: return LinkTransportError::ResolveFailed;
    case ConnectError::TimedOut: return LinkTransportError::ConnectTimedOut;
    case ConnectError::SocketFailed:
    case ConnectError::ConnectFailed: break;
  }
  return LinkTransportError::ConnectFailed;
}

LinkTransportError from_tls(TlsError error) {
  switch (error) {
    case TlsError::CredentialsUnavailable: return LinkTransportError::TlsUnavailable;
    case TlsError::CertificateUntrusted: return LinkTransportError::CertificateUntrusted;
    case TlsError::CertificateNameMismatch: return LinkTransportError::CertificateNameMismatch;
    case TlsError::CertificateInvalid: return LinkTransportError::CertificateInvalid;
    case TlsError::HandshakeFailed: break;
  }
  return LinkTransportError::TlsHandshakeFailed;
}

}  // namespace

Result<std::unique_ptr<ByteStream>, LinkTransportError> open_link_stream(const WebSocketTarget& target,
                                                                         MonoTime deadline, WakeupPtr wakeup) {
  const std::string host = unbracketed_host(target);
  const MonoTime connect_deadline = std::min(deadline, std::chrono::steady_clock::now() + kLinkConnectTimeout);
  auto socket = connect_tcp(host, target.port, connect_deadline, std::move(wakeup));
  if (!socket) return fail(from_connect(socket.error().error));
  (*socket)->set_write_timeout(kLinkWriteTimeout);
  if (!target.secure) return std::unique_ptr<ByteStream>(std::move(socket).value());

  auto tls = tls_connect(std::move(socket).value(), host, deadline);
  if (!tls) return fail(from_tls(tls.error().error));
  return std::unique_ptr<ByteStream>(std::move(tls).value());
}

}  // namespace brelmo
