// A TCP connection opened directly with Winsock (never through a proxy), as a ByteStream.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "runtime/byte_stream.h"
#include "runtime/net_handles_win32.h"

namespace brelmo {

// WSAStartup for as long as a socket lives.
class WinsockSession {
 public:
  WinsockSession() noexcept;
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
  ~WinsockSession();
  bool ok() const noexcept { return ok_; }

 private:
  bool ok_ = false;
};

// The socket stays non-blocking; reads and writes wait with select, so a read time-out
// leaves the connection intact (a timed-out blocking recv under SO_RCVTIMEO may not).
class SocketStream final : public ByteStream {
 public:
  explicit SocketStream(UniqueSocket socket);

  StreamRead read_some(std::span<std::uint8_t> buffer) override;
  bool write_all(std::span<const std::uint8_t> bytes) override;
  void set_read_timeout(std::chrono::milliseconds timeout) override { read_timeout_ = timeout; }
  // Bounds each wait for the peer to accept more bytes, as SO_SNDTIMEO would.
  void set_write_timeout(std::chrono::milliseconds timeout) { write_timeout_ = timeout; }

 private:
  WinsockSession winsock_;  // declared first: it must outlive the socket
  UniqueSocket socket_;
  std::chrono::milliseconds read_timeout_{3000};
  std::chrono::milliseconds write_timeout_{3000};
};

enum class ConnectError { WinsockUnavailable, ResolveFailed, SocketFailed, ConnectFailed, TimedOut };

// Resolves with the system resolver, takes the first address only, and connects within
// `connect_timeout`. `host` is a name or an IP literal without brackets.
Result<std::unique_ptr<SocketStream>, ConnectError> connect_tcp(std::string_view host, std::uint16_t port,
                                                                std::chrono::milliseconds connect_timeout);

}  // namespace brelmo
