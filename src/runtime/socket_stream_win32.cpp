#include "runtime/socket_stream_win32.h"

#include <algorithm>
#include <climits>
#include <string>

#include "base/deadline_call.h"
#include "base/utf_win32.h"

namespace brelmo {
namespace {

enum class Ready { Yes, TimedOut, Failed };

std::chrono::milliseconds time_left(MonoTime deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

DWORD wait_milliseconds(MonoTime deadline) {
  return static_cast<DWORD>(std::min<long long>(time_left(deadline).count(), INFINITE - 1));
}

timeval to_timeval(std::chrono::milliseconds timeout) {
  const long long ms = std::max<long long>(0, timeout.count());
  return {static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
}

// select on one socket, filling the fd_set by hand: the FD_SET macro trips the warnings.
Ready wait_writable(SOCKET socket, MonoTime deadline) {
  fd_set ready{};
  ready.fd_count = 1;
  ready.fd_array[0] = socket;
  fd_set failed = ready;  // a failed non-blocking connect is reported here
  timeval limit = to_timeval(time_left(deadline));
  const int result = select(0, nullptr, &ready, &failed, &limit);
  if (result == 0) return Ready::TimedOut;
  if (result == SOCKET_ERROR || failed.fd_count != 0) return Ready::Failed;
  return Ready::Yes;
}

// GetAddrInfoW takes no time-out and may hang on a broken resolver for many seconds.
UniqueAddressInfo resolve(std::string_view host, std::uint16_t port, MonoTime deadline) {
  std::wstring wide_host = to_wide(host);
  std::wstring wide_port = std::to_wstring(port);
  std::optional<UniqueAddressInfo> found = call_with_deadline<UniqueAddressInfo>(
      [wide_host = std::move(wide_host), wide_port = std::move(wide_port)] {
        // The thread may outlive the caller: it keeps Winsock started for itself.
        const WinsockSession winsock;
        ADDRINFOW hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        PADDRINFOW list = nullptr;
        if (!winsock.ok() || GetAddrInfoW(wide_host.c_str(), wide_port.c_str(), &hints, &list) != 0) list = nullptr;
        return UniqueAddressInfo(list);
      },
      deadline);
  return found ? std::move(*found) : UniqueAddressInfo();
}

}  // namespace

WinsockSession::WinsockSession() noexcept {
  WSADATA data{};
  result_ = WSAStartup(MAKEWORD(2, 2), &data);
}

WinsockSession::~WinsockSession() {
  if (ok()) WSACleanup();
}

SocketStream::SocketStream(UniqueSocket socket, UniqueWsaEvent readable, WakeupPtr wakeup)
    : socket_(std::move(socket)), readable_(std::move(readable)), wakeup_(std::move(wakeup)) {}

SocketStream::Wait SocketStream::wait_readable(MonoTime deadline) {
  HANDLE handles[2] = {readable_.get(), wakeup_ ? static_cast<HANDLE>(wakeup_->native_handle()) : nullptr};
  const DWORD count = handles[1] != nullptr ? 2 : 1;
  switch (WaitForMultipleObjects(count, handles, FALSE, wait_milliseconds(deadline))) {
    case WAIT_OBJECT_0: {
      // Resets the event; the recv that follows says what happened.
      WSANETWORKEVENTS events{};
      return WSAEnumNetworkEvents(socket_.get(), readable_.get(), &events) == 0 ? Wait::Ready : Wait::Failed;
    }
    case WAIT_OBJECT_0 + 1: return Wait::Woken;
    case WAIT_TIMEOUT: return Wait::TimedOut;
    default: return Wait::Failed;
  }
}

StreamRead SocketStream::read_some(std::span<std::uint8_t> buffer, MonoTime deadline) {
  while (true) {
    // Every recv re-arms the event for bytes still to come, so asking first loses no wake.
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
    const int received = recv(socket_.get(), reinterpret_cast<char*>(buffer.data()), size, 0);
    if (received > 0) return {StreamStatus::Data, static_cast<std::size_t>(received)};
    if (received == 0) return {StreamStatus::Closed, 0};
    if (WSAGetLastError() != WSAEWOULDBLOCK) return {StreamStatus::Error, 0};
    switch (wait_readable(deadline)) {
      case Wait::Ready: continue;
      case Wait::TimedOut: return {StreamStatus::Timeout, 0};
      case Wait::Woken: return {StreamStatus::Yielded, 0};
      case Wait::Failed: return {StreamStatus::Error, 0};
    }
  }
}

bool SocketStream::write_all(std::span<const std::uint8_t> bytes) {
  // One limit for the whole call: a server that takes a few bytes now and then must not keep
  // a large frame, and with it the session loop, going for ever.
  const MonoTime deadline = std::chrono::steady_clock::now() + write_timeout_;
  while (!bytes.empty()) {
    const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
    const int sent = send(socket_.get(), reinterpret_cast<const char*>(bytes.data()), size, 0);
    if (sent > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) return false;
    if (wait_writable(socket_.get(), deadline) != Ready::Yes) return false;
  }
  return true;
}

Result<std::unique_ptr<SocketStream>, ConnectFailure> connect_tcp(std::string_view host, std::uint16_t port,
                                                                  MonoTime deadline, WakeupPtr wakeup) {
  const auto failure = [](ConnectError error, int os_code = WSAGetLastError()) {
    return fail(ConnectFailure{error, os_code});
  };
  const WinsockSession winsock;
  if (!winsock.ok()) return failure(ConnectError::WinsockUnavailable, winsock.result());

  const UniqueAddressInfo addresses = resolve(host, port, deadline);
  if (!addresses) return failure(ConnectError::ResolveFailed, 0);
  const ADDRINFOW& first = *addresses.get();

  UniqueSocket socket(::socket(first.ai_family, first.ai_socktype, first.ai_protocol));
  if (!socket) return failure(ConnectError::SocketFailed);
  u_long non_blocking = 1;
  if (ioctlsocket(socket.get(), FIONBIO, &non_blocking) != 0) return failure(ConnectError::SocketFailed);
  // Every frame goes out in one write; waiting for more to coalesce only delays pongs.
  const BOOL no_delay = TRUE;
  setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof(no_delay));

  if (connect(socket.get(), first.ai_addr, static_cast<int>(first.ai_addrlen)) != 0) {
    if (const int started = WSAGetLastError(); started != WSAEWOULDBLOCK) {
      return failure(ConnectError::ConnectFailed, started);
    }
    const Ready connected = wait_writable(socket.get(), deadline);
    if (connected == Ready::TimedOut) return failure(ConnectError::TimedOut, 0);
    // A refused or unreachable connection keeps its reason in SO_ERROR.
    int error = 0;
    int length = sizeof(error);
    if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
      return failure(ConnectError::ConnectFailed);
    }
    if (connected == Ready::Failed || error != 0) return failure(ConnectError::ConnectFailed, error);
  }
  UniqueWsaEvent readable(WSACreateEvent());
  if (!readable || WSAEventSelect(socket.get(), readable.get(), FD_READ | FD_CLOSE) != 0) {
    return failure(ConnectError::SocketFailed);
  }
  return std::make_unique<SocketStream>(std::move(socket), std::move(readable), std::move(wakeup));
}

}  // namespace brelmo
