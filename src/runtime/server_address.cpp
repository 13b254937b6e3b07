#include "runtime/server_address.h"

#include <algorithm>

namespace brelmo {
namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string form_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                      c == '-' || c == '.' || c == '_';
    if (kept) {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

}  // namespace

bool is_loopback_ip_host(std::string_view host) {
  if (const auto ipv4 = parse_dotted_ipv4(host)) return (*ipv4)[0] == 127;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto ipv6 = parse_ipv6(host);
  return ipv6 && *ipv6 == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
}

bool is_loopback_host(std::string_view host) {
  return equals_ignoring_ascii_case(host, "localhost") || is_loopback_ip_host(host);
}

bool validate_server_address(std::string_view base) {
  const auto url = parse_url(base);
  if (!url) return false;
  if (!url->username.empty() || !url->password.empty() || url->query || url->fragment) return false;
  if (url->scheme == "https") return true;
  return url->scheme == "http" && url->host && is_loopback_host(*url->host);
}

std::string request_address(std::string_view base, std::string_view path) {
  std::string address(base);
  address += path;
  return address;
}

std::string request_address_for_device(std::string_view base, std::string_view path, std::string_view device_id) {
  return request_address(base, path) + "?deviceId=" + form_encode(device_id);
}

std::optional<Url> websocket_url(std::string_view base) {
  const auto url = parse_url(base);
  if (!url || !url->host || url->host->empty()) return std::nullopt;
  // Going through the text form lets the parser settle the port: an explicit port that is
  // the new scheme's default disappears, any other stays.
  std::string text = url->scheme == "https" ? "wss://" : "ws://";
  text += *url->host;
  if (url->port) text += ":" + std::to_string(*url->port);
  text += kWebSocketPath;
  if (url->query) text += "?" + *url->query;
  if (url->fragment) text += "#" + *url->fragment;
  return parse_url(text);
}

}  // namespace brelmo
