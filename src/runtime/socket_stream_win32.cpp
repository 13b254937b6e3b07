#include "runtime/socket_stream_win32.h"

#include <algorithm>
#include <climits>
#include <string>

#include "base/utf.h"

namespace brelmo {
namespace {

enum class Wait { Ready, TimedOut, Failed };

timeval to_timeval(std::chrono::milliseconds timeout) {
  const long long ms = std::max<long long>(0, timeout.count());
  return {static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
}

// select on one socket, filling the fd_set by hand: the FD_SET macro trips the warnings.
Wait wait_for(SOCKET socket, bool for_write, std::chrono::milliseconds timeout) {
  fd_set ready{};
  ready.fd_count = 1;
  ready.fd_array[0] = socket;
  fd_set failed = ready;  // a failed non-blocking connect is reported here
  timeval limit = to_timeval(timeout);
  const int result = select(0, for_write ? nullptr : &ready, for_write ? &ready : nullptr, &failed, &limit);
  if (result == 0) return Wait::TimedOut;
  if (result == SOCKET_ERROR || failed.fd_count != 0) return Wait::Failed;
  return Wait::Ready;
}

}  // namespace

WinsockSession::WinsockSession() noexcept {
  WSADATA data{};
  ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

WinsockSession::~WinsockSession() {
  if (ok_) WSACleanup();
}

SocketStream::SocketStream(UniqueSocket socket) : socket_(std::move(socket)) {}

StreamRead SocketStream::read_some(std::span<std::uint8_t> buffer) {
  switch (wait_for(socket_.get(), false, read_timeout_)) {
    case Wait::TimedOut:
      return {StreamStatus::Timeout, 0};
    case Wait::Failed:
      return {StreamStatus::Error, 0};
    case Wait::Ready:
      break;
  }
  const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
  const int received = recv(socket_.get(), reinterpret_cast<char*>(buffer.data()), size, 0);
  if (received > 0) return {StreamStatus::Data, static_cast<std::size_t>(received)};
  if (received == 0) return {StreamStatus::Closed, 0};
  return {WSAGetLastError() == WSAEWOULDBLOCK ? StreamStatus::Timeout : StreamStatus::Error, 0};
}

bool SocketStream::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
    const int sent = send(socket_.get(), reinterpret_cast<const char*>(bytes.data()), size, 0);
    if (sent > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) return false;
    if (wait_for(socket_.get(), true, write_timeout_) != Wait::Ready) return false;
  }
  return true;
}

Result<std::unique_ptr<SocketStream>, ConnectError> connect_tcp(std::string_view host, std::uint16_t port,
                                                                std::chrono::milliseconds connect_timeout) {
  const WinsockSession winsock;
  if (!winsock.ok()) return fail(ConnectError::WinsockUnavailable);

  const std::u16string host16 = utf8_to_utf16(host);
  const std::wstring wide_host(host16.begin(), host16.end());
  const std::wstring wide_port = std::to_wstring(port);
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  PADDRINFOW found = nullptr;
  if (GetAddrInfoW(wide_host.c_str(), wide_port.c_str(), &hints, &found) != 0 || found == nullptr) {
    return fail(ConnectError::ResolveFailed);
  }
  const UniqueAddressInfo addresses(found);
  const ADDRINFOW& first = *addresses.get();

  UniqueSocket socket(::socket(first.ai_family, first.ai_socktype, first.ai_protocol));
  if (!socket) return fail(ConnectError::SocketFailed);
  u_long non_blocking = 1;
  if (ioctlsocket(socket.get(), FIONBIO, &non_blocking) != 0) return fail(ConnectError::SocketFailed);
  // Every frame goes out in one write; waiting for more to coalesce only delays pongs.
  const BOOL no_delay = TRUE;
  setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof(no_delay));

  if (connect(socket.get(), first.ai_addr, static_cast<int>(first.ai_addrlen)) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return fail(ConnectError::ConnectFailed);
    switch (wait_for(socket.get(), true, connect_timeout)) {
      case Wait::TimedOut:
        return fail(ConnectError::TimedOut);
      case Wait::Failed:
        return fail(ConnectError::ConnectFailed);
      case Wait::Ready:
        break;
    }
    int error = 0;
    int length = sizeof(error);
    if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error != 0) {
      return fail(ConnectError::ConnectFailed);
    }
  }
  return std::make_unique<SocketStream>(std::move(socket));
}

}  // namespace brelmo
