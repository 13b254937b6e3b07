// Which proxy an HTTP request goes through, from the standard environment variables, read
// the way curl users know them: http_proxy/HTTP_PROXY for http, https_proxy/HTTPS_PROXY for
// https (the lower-case name wins), no_proxy/NO_PROXY for the exceptions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelmo {

struct ProxyEnvironment {
  std::optional<std::string> http_proxy;
  std::optional<std::string> https_proxy;
  std::optional<std::string> no_proxy;
};

// Reads the six variables once.
ProxyEnvironment read_proxy_environment();

enum class ProxyRoute {
  Direct,
  Proxy,
  // A proxy is configured but cannot be used (a scheme other than http, or no host):
  // the request fails rather than silently bypassing it.
  Unusable,
};

struct ProxyChoice {
  ProxyRoute route = ProxyRoute::Direct;
  std::string host;  // IPv6 literals in brackets
  std::uint16_t port = 0;
};

// `scheme` and `host` as a parsed URL gives them (lower case, IPv6 in brackets).
// Loopback hosts are always reached directly: a proxy elsewhere cannot reach this
// machine's own services. NO_PROXY entries are separated by commas or white space: "*"
// matches every host, a name matches itself and its subdomains (a leading dot is
// ignored), an IP address matches itself, and an address with a prefix length ("10.0.0.0/8",
// "fd00::/8") matches its network.
ProxyChoice choose_proxy(const ProxyEnvironment& environment, std::string_view scheme, std::string_view host);

// A proxy variable's value: "host", "host:port" or "http://[user:password@]host[:port][/]".
// Without a port, 80. Credentials are not used.
ProxyChoice parse_proxy_value(std::string_view value);

bool is_excluded_by_no_proxy(std::string_view no_proxy, std::string_view host);

}  // namespace brelmo
