#include "runtime/websocket_handshake.h"

#include <algorithm>
#include <array>

#include "base/base64.h"
#include "base/random.h"
#include "base/sha1.h"

namespace brelmo {
namespace {

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// RFC 7230 token characters.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_valid_field_value(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
  });
}

bool list_contains_token(std::string_view list, std::string_view token) {
  while (true) {
    const std::size_t comma = list.find(',');
    if (equals_ignoring_case(trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

std::uint16_t default_port_of(bool secure) { return secure ? 443 : 80; }

}  // namespace

std::optional<WebSocketTarget> websocket_target(const Url& url) {
  if (url.scheme != "ws" && url.scheme != "wss") return std::nullopt;
  if (!url.host || url.host->empty() || !url.username.empty() || !url.password.empty()) return std::nullopt;
  const std::optional<std::uint16_t> port = effective_port(url);
  if (!port) return std::nullopt;
  WebSocketTarget target;
  target.secure = url.scheme == "wss";
  target.host = *url.host;
  target.port = *port;
  target.resource = serialize_path(url);
  if (url.query) target.resource += "?" + *url.query;
  return target;
}

std::optional<WebSocketTarget> parse_websocket_url(std::string_view url) {
  const std::optional<Url> parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  return websocket_target(*parsed);
}

std::string unbracketed_host(const WebSocketTarget& target) {
  const std::string_view host = target.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return std::string(host.substr(1, host.size() - 2));
  return target.host;
}

std::string websocket_accept_for_key(std::string_view key) {
  std::string input(key);
  input += kAcceptGuid;
  return base64_encode(sha1(input));
}

std::string build_handshake_request(const WebSocketTarget& target, std::string_view key) {
  std::string request = "GET " + target.resource + " HTTP/1.1\r\nHost: " + target.host;
  if (target.port != default_port_of(target.secure)) request += ":" + std::to_string(target.port);
  request += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
  request += key;
  request += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  return request;
}

Result<Ok, HandshakeError> check_handshake_response(std::string_view head, std::string_view key) {
  if (!head.ends_with(kHeadEnd)) return fail(HandshakeError::MalformedHeader);
  head.remove_suffix(2);  // every line, the last included, now ends with CRLF

  const std::size_t status_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, status_end);
  head.remove_prefix(status_end + 2);
  constexpr std::string_view kVersion = "HTTP/1.1 ";
  if (!status_line.starts_with(kVersion) || status_line.size() < kVersion.size() + 3) {
    return fail(HandshakeError::BadStatusLine);
  }
  const std::string_view code = status_line.substr(kVersion.size(), 3);
  if (!std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; }) ||
      (status_line.size() > kVersion.size() + 3 && status_line[kVersion.size() + 3] != ' ')) {
    return fail(HandshakeError::BadStatusLine);
  }
  if (code != "101") return fail(HandshakeError::NotSwitchingProtocols);

  int upgrade_count = 0;
  bool upgrade_ok = false;
  bool connection_upgrade = false;
  int accept_count = 0;
  bool accept_ok = false;
  const std::string expected_accept = websocket_accept_for_key(key);
  while (!head.empty()) {
    const std::size_t line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    head.remove_prefix(line_end + 2);

    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return fail(HandshakeError::MalformedHeader);
    const std::string_view name = line.substr(0, colon);
    const std::string_view raw_value = line.substr(colon + 1);
    // A leading space would be an obsolete folded line; a name with spaces is malformed too.
    if (!std::ranges::all_of(name, is_token_char) || !is_valid_field_value(raw_value)) {
      return fail(HandshakeError::MalformedHeader);
    }
    const std::string_view value = trim(raw_value);

    if (equals_ignoring_case(name, "Upgrade")) {
      ++upgrade_count;
      upgrade_ok = equals_ignoring_case(value, "websocket");
    } else if (equals_ignoring_case(name, "Connection")) {
      connection_upgrade = connection_upgrade || list_contains_token(value, "upgrade");
    } else if (equals_ignoring_case(name, "Sec-WebSocket-Accept")) {
      ++accept_count;
      accept_ok = value == expected_accept;
    } else if (equals_ignoring_case(name, "Sec-WebSocket-Extensions")) {
      return fail(HandshakeError::ExtensionOffered);
    } else if (equals_ignoring_case(name, "Sec-WebSocket-Protocol")) {
      return fail(HandshakeError::SubprotocolOffered);
    }
  }
  if (upgrade_count != 1 || !upgrade_ok) return fail(HandshakeError::UpgradeMissing);
  if (!connection_upgrade) return fail(HandshakeError::ConnectionUpgradeMissing);
  if (accept_count != 1 || !accept_ok) return fail(HandshakeError::AcceptMismatch);
  return Ok{};
}

Result<std::vector<std::uint8_t>, HandshakeError> perform_client_handshake(ByteStream& stream,
                                                                           const WebSocketTarget& target,
                                                                           MonoTime deadline) {
  std::array<std::uint8_t, 16> nonce{};
  if (!fill_random(nonce)) return fail(HandshakeError::RandomFailed);
  const std::string key = base64_encode(nonce);
  const std::string request = build_handshake_request(target, key);
  if (!stream.write_all({reinterpret_cast<const std::uint8_t*>(request.data()), request.size()})) {
    return fail(HandshakeError::WriteFailed);
  }

  std::string received;
  std::array<std::uint8_t, 1024> chunk{};
  std::size_t head_size = 0;
  while (true) {
    const StreamRead read = stream.read_some(chunk, deadline);
    // Woken early or a slow record: the deadline, not the read, bounds the answer.
    if (read.status == StreamStatus::Yielded) continue;
    if (read.status != StreamStatus::Data) return fail(HandshakeError::ReadFailed);
    // Only the tail can complete the terminator, so search from just before the new bytes.
    const std::size_t search_from = received.size() < 3 ? 0 : received.size() - 3;
    received.append(reinterpret_cast<const char*>(chunk.data()), read.size);
    const std::size_t end = received.find(kHeadEnd, search_from);
    if (end != std::string::npos) {
      head_size = end + kHeadEnd.size();
      break;
    }
    if (received.size() >= kMaxHandshakeResponseHead) return fail(HandshakeError::HeadTooLarge);
  }
  if (head_size > kMaxHandshakeResponseHead) return fail(HandshakeError::HeadTooLarge);

  if (auto checked = check_handshake_response(std::string_view(received).substr(0, head_size), key); !checked) {
    return fail(checked.error());
  }
  return std::vector<std::uint8_t>(received.begin() + static_cast<std::ptrdiff_t>(head_size), received.end());
}

}  // namespace brelmo
