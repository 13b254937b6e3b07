#include "runtime/proxy_config.h"

#include <array>
#include <charconv>
#include <vector>

#include "base/url.h"
#include "runtime/environment.h"
#include "runtime/server_address.h"

namespace brelmo {
namespace {

std::optional<std::string> first_set(std::string_view lower, std::string_view upper) {
  if (auto value = read_environment(lower)) return value;
  return read_environment(upper);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string_view strip_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// An address as 16 bytes (IPv4 in its first four) with its bit count, for prefix matches.
struct Address {
  std::array<std::uint8_t, 16> bytes{};
  int bits = 0;
};

std::optional<Address> parse_address(std::string_view text) {
  text = strip_brackets(text);
  Address address;
  if (const auto v4 = parse_dotted_ipv4(text)) {
    for (std::size_t i = 0; i < 4; ++i) address.bytes[i] = (*v4)[i];
    address.bits = 32;
    return address;
  }
  if (const auto v6 = parse_ipv6(text)) {
    for (std::size_t i = 0; i < 8; ++i) {
      address.bytes[2 * i] = static_cast<std::uint8_t>((*v6)[i] >> 8);
      address.bytes[2 * i + 1] = static_cast<std::uint8_t>((*v6)[i] & 0xFF);
    }
    address.bits = 128;
    return address;
  }
  return std::nullopt;
}

bool same_prefix(const Address& a, const Address& b, int prefix_bits) {
  for (int bit = 0; bit < prefix_bits; ++bit) {
    const auto byte = static_cast<std::size_t>(bit / 8);
    const int mask = 0x80 >> (bit % 8);
    if ((a.bytes[byte] & mask) != (b.bytes[byte] & mask)) return false;
  }
  return true;
}

bool entry_matches_address(std::string_view entry, const Address& host) {
  int prefix_bits = host.bits;
  if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
    const std::string_view length = entry.substr(slash + 1);
    const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), prefix_bits);
    if (error != std::errc() || end != length.data() + length.size() || length.empty()) return false;
    entry = entry.substr(0, slash);
  }
  const auto network = parse_address(entry);
  if (!network || network->bits != host.bits || prefix_bits < 0 || prefix_bits > host.bits) return false;
  return same_prefix(*network, host, prefix_bits);
}

bool entry_matches_name(std::string_view entry, std::string_view host) {
  while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
  if (entry.empty()) return false;
  if (equal_ignoring_ascii_case(entry, host)) return true;
  return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
         equal_ignoring_ascii_case(host.substr(host.size() - entry.size()), entry);
}

std::vector<std::string_view> split_entries(std::string_view list) {
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == ',' || list[i] == ' ' || list[i] == '\t') {
      if (i > start) entries.push_back(list.substr(start, i - start));
      start = i + 1;
    }
  }
  return entries;
}

}  // namespace

ProxyEnvironment read_proxy_environment() {
  ProxyEnvironment environment;
  environment.http_proxy = first_set("http_proxy", "HTTP_PROXY");
  environment.https_proxy = first_set("https_proxy", "HTTPS_PROXY");
  environment.no_proxy = first_set("no_proxy", "NO_PROXY");
  return environment;
}

bool is_excluded_by_no_proxy(std::string_view no_proxy, std::string_view host) {
  const auto address = parse_address(host);
  for (const std::string_view entry : split_entries(no_proxy)) {
    if (entry == "*") return true;
    if (address ? entry_matches_address(entry, *address) : entry_matches_name(entry, host)) return true;
  }
  return false;
}

ProxyChoice parse_proxy_value(std::string_view value) {
  std::string text(value);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  const std::optional<Url> url = parse_url(text);
  if (!url || url->scheme != "http" || !url->host || url->host->empty()) return {ProxyRoute::Unusable, {}, 0};
  return {ProxyRoute::Proxy, *url->host, url->port.value_or(80)};
}

ProxyChoice choose_proxy(const ProxyEnvironment& environment, std::string_view scheme, std::string_view host) {
  const std::optional<std::string>& setting = scheme == "https" ? environment.https_proxy : environment.http_proxy;
  // An empty value turns the proxy off, as it does for curl.
  if (!setting || setting->empty()) return {};
  if (is_loopback_host(host)) return {};
  if (environment.no_proxy && is_excluded_by_no_proxy(*environment.no_proxy, host)) return {};
  return parse_proxy_value(*setting);
}

}  // namespace brelmo
