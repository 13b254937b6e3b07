// The stream under a WebSocket link: a direct TCP connection, inside TLS for wss.
#pragma once

#include <chrono>
#include <memory>

#include "base/result.h"
#include "runtime/byte_stream.h"
#include "runtime/websocket_handshake.h"

namespace brelmo {

inline constexpr std::chrono::milliseconds kLinkConnectTimeout{3000};
// Read and write time-outs while opening; the caller lowers the read time-out once the
// link is authenticated.
inline constexpr std::chrono::milliseconds kLinkOpeningTimeout{3000};

enum class LinkTransportError {
  WinsockUnavailable,
  ResolveFailed,
  ConnectFailed,
  ConnectTimedOut,
  TlsUnavailable,
  TlsHandshakeFailed,
  CertificateUntrusted,
  CertificateNameMismatch,
  CertificateInvalid,
};

Result<std::unique_ptr<ByteStream>, LinkTransportError> open_link_stream(const WebSocketTarget& target);

}  // namespace brelmo
