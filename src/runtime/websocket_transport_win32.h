// The stream under a WebSocket link: a direct TCP connection, inside TLS for wss.
#pragma once

#include <chrono>
#include <memory>

#include "base/result.h"
#include "base/time.h"
#include "base/wakeup.h"
#include "runtime/byte_stream.h"
#include "runtime/websocket_handshake.h"

namespace brelmo {

inline constexpr std::chrono::milliseconds kLinkConnectTimeout{3000};
// Bounds each send on the link as a whole (a frame, a heartbeat, a pong).
inline constexpr std::chrono::milliseconds kLinkWriteTimeout{3000};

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

// Connects (within 3 s and `deadline`) and runs TLS for wss (before `deadline`). Reads of the
// stream also end early when `wakeup` is raised.
Result<std::unique_ptr<ByteStream>, LinkTransportError> open_link_stream(const WebSocketTarget& target,
                                                                         MonoTime deadline, WakeupPtr wakeup);

}  // namespace brelmo
