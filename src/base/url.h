// Absolute-URL parsing by the WHATWG URL rules, as browsers and Node's URL apply them.
// Relative references are not resolved (there is never a base URL here), and domains
// must be ASCII: a host that would need IDNA processing is rejected.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelmo {

struct Url {
  std::string scheme;    // lower case, without the ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  // Serialised host: a lowercased domain, dotted-decimal IPv4, bracketed compressed IPv6,
  // or an opaque host of a non-special URL. Empty for "file:///" and "foo://"; absent
  // for URLs such as "foo:bar".
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // absent when not given or equal to the scheme's default
  std::vector<std::string> path_segments;
  std::optional<std::string> opaque_path;  // set instead of the segments for "foo:bar"
  std::optional<std::string> query;        // without the "?"
  std::optional<std::string> fragment;     // without the "#"

  friend bool operator==(const Url&, const Url&) = default;
};

// Leading and trailing C0 controls and spaces are ignored, tabs and line breaks anywhere
// are dropped. Text that is not valid UTF-8 is rejected.
std::optional<Url> parse_url(std::string_view input);

// The href form.
std::string serialize_url(const Url& url);

// The pathname form: "/a/b" or the opaque path.
std::string serialize_path(const Url& url);

// http, https, ws, wss, ftp and file.
bool is_special_scheme(std::string_view scheme);

// 80, 443, 80, 443, 21; none for other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The explicit port or the scheme's default.
std::optional<std::uint16_t> effective_port(const Url& url);

// Strict dotted-decimal form only: four decimal parts of 0-255 without leading zeros.
// This is how a URL serialises an IPv4 host.
std::optional<std::array<std::uint8_t, 4>> parse_dotted_ipv4(std::string_view text);

// An IPv6 address without brackets, in any form the URL rules accept (compressed, full,
// with a trailing dotted IPv4 part); no zone identifier.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view text);

}  // namespace brelmo
