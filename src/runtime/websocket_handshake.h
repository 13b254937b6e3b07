// RFC 6455 client opening handshake: the request, and the checks on the server's answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "base/url.h"
#include "runtime/byte_stream.h"

namespace brelmo {

// Where a ws/wss URL points.
struct WebSocketTarget {
  bool secure = false;  // wss
  std::string host;     // as written in the URL; IPv6 literals keep their brackets
  std::uint16_t port = 0;
  std::string resource;  // path and query, never empty
};

// A ws or wss URL with a host and without user name or password; the fragment is dropped.
std::optional<WebSocketTarget> websocket_target(const Url& url);

// parse_url, then websocket_target.
std::optional<WebSocketTarget> parse_websocket_url(std::string_view url);

// The host without IPv6 brackets: what the resolver and the TLS host-name check take.
std::string unbracketed_host(const WebSocketTarget& target);

inline constexpr std::size_t kMaxHandshakeResponseHead = 8192;

enum class HandshakeError {
  RandomFailed,
  WriteFailed,
  ReadFailed,  // deadline, stream end or stream error before the full answer
  HeadTooLarge,
  BadStatusLine,
  NotSwitchingProtocols,  // any status but 101
  MalformedHeader,
  UpgradeMissing,
  ConnectionUpgradeMissing,
  AcceptMismatch,
  ExtensionOffered,
  SubprotocolOffered,
};

// Base64 of SHA-1 over the key and the RFC 6455 GUID.
std::string websocket_accept_for_key(std::string_view key);

std::string build_handshake_request(const WebSocketTarget& target, std::string_view key);

// `head` is the answer up to and including the empty line.
Result<Ok, HandshakeError> check_handshake_response(std::string_view head, std::string_view key);

// Sends the request and reads the answer head (at most kMaxHandshakeResponseHead bytes),
// all of it before `deadline`. Returns the bytes that came after the head: the server may
// send its first frames right behind the 101.
Result<std::vector<std::uint8_t>, HandshakeError> perform_client_handshake(ByteStream& stream,
                                                                           const WebSocketTarget& target,
                                                                           MonoTime deadline);

}  // namespace brelmo
