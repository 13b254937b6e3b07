// A TCP connection opened directly with Winsock (never through a proxy), as a ByteStream.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "base/time.h"
#include "base/wakeup.h"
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
  bool ok() const noexcept { return result_ == 0; }
  int result() const noexcept { return result_; }  // WSAStartup's error code, 0 when started

 private:
  int result_ = WSANOTINITIALISED;
};

// The socket stays non-blocking. A read waits on an event that Winsock sets when bytes or the
// end arrive, together with the connection thread's wake-up, so a pairing request or the stop
// cuts a long wait short; a read time-out leaves the connection intact (a timed-out blocking
// recv under SO_RCVTIMEO may not).
class SocketStream final : public ByteStream {
 public:
  SocketStream(UniqueSocket socket, UniqueWsaEvent readable, WakeupPtr wakeup);

  StreamRead read_some(std::span<std::uint8_t> buffer, MonoTime deadline) override;
  bool write_all(std::span<const std::uint8_t> bytes) override;
  void set_write_timeout(std::chrono::milliseconds timeout) override { write_timeout_ = timeout; }

 private:
  enum class Wait { Ready, TimedOut, Woken, Failed };
  Wait wait_readable(MonoTime deadline);

  WinsockSession winsock_;  // declared first: it must outlive the socket
  UniqueSocket socket_;
  UniqueWsaEvent readable_;  // FD_READ and FD_CLOSE of socket_
  WakeupPtr wakeup_;         // may be null: then only the socket and the deadline end a wait
  std::chrono::milliseconds write_timeout_{3000};
};

enum class ConnectError { WinsockUnavailable, ResolveFailed, SocketFailed, ConnectFailed, TimedOut };

// A failed connect_tcp and the Winsock code that says why (WSAStartup's result, the socket
// call's WSAGetLastError or the connection's SO_ERROR); 0 when there is none (a time-out, a
// name that did not resolve in time).
struct ConnectFailure {
  ConnectError error = ConnectError::ConnectFailed;
  int os_code = 0;
};

// Resolves with the system resolver and connects to the first address only, all before
// `deadline`. `host` is a name or an IP literal without brackets. Reads of the stream also
// end when `wakeup` is raised.
Result<std::unique_ptr<SocketStream>, ConnectFailure> connect_tcp(std::string_view host, std::uint16_t port,
                                                                  MonoTime deadline, WakeupPtr wakeup);

}  // namespace brelmo
