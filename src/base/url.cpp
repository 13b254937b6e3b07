/*
 * Parses an absolute URL with a single-pass state machine and serialises the result back.
 * parse_url checks the UTF-8, trims and filters the input, then reads one byte at a time through
 * the State values. Text collects in one shared buffer, which each state flushes into the Url
 * fields. A state can step the pointer back so that the next state rereads a byte. parse_host
 * sends hosts to IPv6, opaque, IPv4 or domain handling and stores the serialised form, so
 * serialize_url only joins fields. All percent-encoding goes through one byte encoder with a set
 * of extra characters for each component.
 */
#include "base/url.h"

#include <algorithm>
#include <utility>

#include "base/utf.h"

namespace brelmo {
namespace {

// Node's URL (the reference this parser is checked against) leaves "^" unescaped in paths.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Bytes outside printable ASCII are encoded in every set, so a multi-byte UTF-8 character comes
// out as one %XX per byte; each set then adds its own printable characters. For example, '{' stays
// literal in a fragment but becomes %7B in a path.
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  const auto in = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return in(" \"<>`");
    case EncodeSet::Query: return in(" \"#<>");
    case EncodeSet::SpecialQuery: return in(" \"#<>'");
    case EncodeSet::Path: return in(" \"#<>?`{}");
    case EncodeSet::Userinfo: return in(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

void append_encoded(std::string& out, char c, EncodeSet set) {
  const auto byte = static_cast<unsigned char>(c);
  if (!needs_encoding(byte, set)) {
    out.push_back(c);
    return;
  }
  // Upper-case hex digits: byte 0xE9 gives "%E9", with the high nibble 0xE first and the low
  // nibble 0x9 second.
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0F]);
}

std::string encoded(std::string_view text, EncodeSet set) {
  std::string out;
  for (const char c : text) append_encoded(out, c, set);
  return out;
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' that is not followed by two hex digits stays literal, so "%zz" and a trailing "%4" pass
// through unchanged. The decoded result can hold any byte, including 0x00 from "%00".
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// ASCII-only case-insensitive comparison; it lets "%2e" and "%2E" both count as dot segments.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return to_lower(x) == to_lower(y); });
}

bool is_forbidden_host_char(char c) {
  return c == '\0' || std::string_view("\t\n\r #/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

bool is_forbidden_domain_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // percent_decode runs before this check, so a '%' still present here is one that could not be
  // decoded or one that came from "%25".
  return is_forbidden_host_char(c) || byte < 0x20 || c == '%' || byte == 0x7F;
}

// --- IPv4 -------------------------------------------------------------------------------

// Numbers are saturated far above 2^32, which every caller rejects anyway.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;

// "0x" or "0X" selects hex and a leading "0" selects octal; anything else is decimal. "0x" alone
// leaves no digits and gives 0, and "0" alone is decimal 0. "0300" is octal 300, which is 192,
// while "09" fails because 9 is not an octal digit.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Capping the value at 2^40 keeps value * 16 + 15 far below 2^64, so long digit strings cannot
    // wrap around.
    value = std::min(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit), kSaturated);
  }
  return value;
}

// Always returns at least one part. "a..b" gives "a", "", "b", and "a." gives "a", "". Callers use
// the trailing empty part to detect a final dot.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Decides whether a domain must be parsed as IPv4: its last label, ignoring one trailing empty
// label, is all decimal digits or a valid hex or octal number. "example.com" gives false;
// "1.2.3.4." and "0x7f" give true.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // All-digit labels count even when they are not valid octal, so a host ending in "09" is sent to
  // IPv4 parsing and rejected there.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) return true;
  return parse_ipv4_number(last).has_value();
}

// Takes up to four numbers. Every number except the last must fit in one byte, and the last one
// fills all the remaining bytes. "127.1" gives 127 and 1, and the result is 127 << 24 plus 1,
// which serialises as 127.0.0.1.
std::optional<std::uint32_t> parse_url_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t leading = numbers.size() - 1;
  // With three leading numbers the last must be below 2^8; with none it may be up to 2^32 - 1, so
  // the single number 2130706433 alone also gives 127.0.0.1.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (4 - leading)))) return std::nullopt;
  std::uint64_t address = numbers.back();
  // Each leading number is at most 255 after the check above, so it fills byte 3 - i without
  // overlapping the last number.
  for (std::size_t i = 0; i < leading; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out.push_back('.');
  }
  return out;
}

// --- IPv6 -------------------------------------------------------------------------------

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces becomes "::".
  int compress = -1;
  // Starting at 1 means only runs of two or more zeros can win, and the strictly-greater test
  // keeps the first of several equally long runs.
  int best_length = 1;
  for (int i = 0; i < 8;) {
    int length = 0;
    while (i + length < 8 && address[i + length] == 0) ++length;
    if (length > best_length) {
      compress = i;
      best_length = length;
    }
    // Skipping the whole run stops its tail from being counted again as a shorter run.
    i += length > 0 ? length : 1;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // In mid-address the previous piece already wrote a ':', so one more colon makes "::"; at
      // index 0 both colons are written. For 1:0:0:2:0:0:0:3, the run at pieces 4 to 6 wins,
      // giving "1:0:0:2::3".
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (address[i] >> shift) & 0xF;
      // Leading zero nibbles are skipped, but the last nibble is always written, so 0x0000 prints
      // "0" and 0x00ab prints "ab".
      if (leading && digit == 0 && shift > 0) continue;
      leading = false;
      out.push_back(kHex[digit]);
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

// --- Hosts ------------------------------------------------------------------------------

std::optional<std::string> parse_opaque_host(std::string_view input) {
  // An opaque host keeps most printable bytes as they are; only controls and non-ASCII bytes are
  // percent-encoded.
  if (std::any_of(input.begin(), input.end(), is_forbidden_host_char)) return std::nullopt;
  return encoded(input, EncodeSet::C0Control);
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  // A bracketed host is parsed as IPv6 for every scheme; the brackets are removed for parsing and
  // put back around the compressed form.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (is_opaque) return parse_opaque_host(input);
  // The domain is decoded before it is checked and lowered, so "%41" ends up as "a", while "%00"
  // decodes to a forbidden NUL and fails.
  std::string domain = percent_decode(input);
  // Non-ASCII would need IDNA mapping, which this parser leaves out.
  if (std::any_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return std::nullopt;
  std::transform(domain.begin(), domain.end(), domain.begin(), to_lower);
  if (domain.empty() || std::any_of(domain.begin(), domain.end(), is_forbidden_domain_char)) return std::nullopt;
  // A domain whose last label looks numeric must be a valid IPv4 address; if it is not, the whole
  // host is rejected, with no fallback to a plain domain.
  if (ends_in_a_number(domain)) {
    const auto address = parse_url_ipv4(domain);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return domain;
}

// --- Path helpers -----------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view text) {
  // Both "C:" and "C|" match; callers check for ':' separately where only that normalised form
  // should count.
  return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_single_dot(std::string_view segment) { return segment == "." || iequals(segment, "%2e"); }

bool is_double_dot(std::string_view segment) {
  return segment == ".." || iequals(segment, ".%2e") || iequals(segment, "%2e.") || iequals(segment, "%2e%2e");
}

void shorten_path(Url& url) {
  auto& path = url.path_segments;
  if (url.scheme == "file" && path.size() == 1 && is_windows_drive_letter(path[0]) && path[0][1] == ':') return;
  if (!path.empty()) path.pop_back();
}

// --- The state machine ------------------------------------------------------------------

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Bytes at or below 0x20 are trimmed only at the two ends. Inside the text only tab, LF and CR are
// removed, so an inner space or other control byte stays and is later encoded or rejected.
std::string preprocess(std::string_view input) {
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// Bytes are read as unsigned char (0 to 255), so -1 can never be mistaken for input.
constexpr int kEof = -1;

}  // namespace

// Which schemes are special follows from default_port's list plus "file".
bool is_special_scheme(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<std::uint16_t> effective_port(const Url& url) { return url.port ? url.port : default_port(url.scheme); }

std::optional<Url> parse_url(std::string_view raw_input) {
  if (!is_valid_utf8(raw_input)) return std::nullopt;
  const std::string input = preprocess(raw_input);
  const auto size = static_cast<std::ptrdiff_t>(input.size());

  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  // These flags last for the whole parse, so repeated '@' or ':' characters fold into the userinfo
  // instead of starting new fields.
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  bool special = false;
  bool port_digits_seen = false;
  std::uint32_t port_value = 0;

  // The pointer is signed because states step it back with --pointer before the loop increment
  // moves it forward again.
  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    // The unsigned char cast keeps bytes at 0x80 and above positive, as the ASCII checks and kEof
    // expect.
    const int c = pointer < size ? static_cast<unsigned char>(input[pointer]) : kEof;
    const auto remaining_starts_with = [&](char expected) {
      return pointer + 1 < size && input[pointer + 1] == expected;
    };
    // A backslash ends a segment only for special schemes; for other schemes it is ordinary path
    // data.
    const bool ends_segment = c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\');

    switch (state) {
      case State::SchemeStart:
        // Input must start with a letter, so relative references such as "/a" or "//h" fail.
        if (!is_alpha(c)) return std::nullopt;  // no base URL to resolve against
        buffer.push_back(to_lower(static_cast<char>(c)));
        state = State::Scheme;
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(to_lower(static_cast<char>(c)));
        } else if (c == ':') {
          url.scheme = std::exchange(buffer, {});
          special = is_special_scheme(url.scheme);
          // "file" is special but has its own states, so it is checked before the general special
          // branch.
          if (url.scheme == "file") {
            state = State::File;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            url.opaque_path.emplace();
            state = State::OpaquePath;
          }
        } else {
          return std::nullopt;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        // Consumes "//" when both slashes are there; otherwise it steps back so the next state
        // rereads c. That state accepts "http:/h", "http:h" and backslashes alike.
        if (c == '/' && remaining_starts_with('/')) {
          ++pointer;
        } else {
          --pointer;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char ch : buffer) {
            // Only the first ':' over all userinfo chunks splits the username from the password;
            // later colons are encoded into the password as %3A.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, ch, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (ends_segment) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // The buffered bytes must be read again as host and port, so the pointer moves back to
          // just before them and the loop increment lands on the buffer's first byte.
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address, so only a colon outside them starts
        // the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          url.host = parse_host(buffer, !special);
          if (!url.host) return std::nullopt;
          buffer.clear();
          state = State::Port;
        } else if (ends_segment) {
          --pointer;
          if (special && buffer.empty()) return std::nullopt;
          url.host = parse_host(buffer, !special);
          if (!url.host) return std::nullopt;
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          // Leading zeros are allowed, so the value and not the digit count is bounded.
          port_digits_seen = true;
          port_value = std::min(port_value * 10 + static_cast<std::uint32_t>(c - '0'), std::uint32_t{65536});
        } else if (ends_segment) {
          if (port_digits_seen) {
            if (port_value > 65535) return std::nullopt;
            const auto port = static_cast<std::uint16_t>(port_value);
            // Schemes with no default compare against an empty optional and so always store the
            // port.
            if (default_port(url.scheme) != port) url.port = port;
          }
          state = State::PathStart;
          --pointer;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        // A file URL always has a host; it is empty unless FileHost stores one.
        url.host.emplace();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/x" names a drive, not a host; the path state picks the buffer up.
            state = State::Path;
          } else {
            if (!buffer.empty()) {
              url.host = parse_host(buffer, false);
              if (!url.host) return std::nullopt;
              if (*url.host == "localhost") url.host->clear();
            }
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;

      case State::Path:
        if (ends_segment) {
          const bool slash = c == '/' || (special && c == '\\');
          // ".." removes one segment. When no slash follows it, an empty segment is pushed, so
          // "/a/b/.." serialises as "/a/" and not "/a".
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path_segments.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path_segments.emplace_back();
          } else {
            // Only the first segment of a file path can be a drive; "C|" there is normalised to
            // "C:".
            if (url.scheme == "file" && url.path_segments.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path_segments.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          // Bytes are encoded as they are read, so the dot checks see encoded text. A literal
          // "%2e" from the input stays as it is because the Path set does not include '%'.
          append_encoded(buffer, static_cast<char>(c), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          // Only controls and non-ASCII bytes are encoded here, so "mailto:a b" keeps its space.
          append_encoded(*url.opaque_path, static_cast<char>(c), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          *url.query += encoded(buffer, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Fragment:
        // Everything after the first '#' belongs to the fragment, including later '#' characters,
        // which the Fragment set leaves as they are.
        if (c != kEof) append_encoded(*url.fragment, static_cast<char>(c), EncodeSet::Fragment);
        break;
    }
    // The loop stops only after an iteration at the end leaves the pointer there. A state that
    // steps back at the end of input therefore passes kEof on to the next state, which lets it
    // flush its buffer.
    if (pointer >= size) break;
  }
  return url;
}

std::string serialize_path(const Url& url) {
  if (url.opaque_path) return *url.opaque_path;
  std::string out;
  for (const std::string& segment : url.path_segments) out += "/" + segment;
  return out;
}

std::string serialize_url(const Url& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  } else if (!url.opaque_path && url.path_segments.size() > 1 && url.path_segments[0].empty()) {
    // Without this, "//" at the start of the path would read back as an authority.
    out += "/.";
  }
  out += serialize_path(url);
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

std::optional<std::array<std::uint8_t, 4>> parse_dotted_ipv4(std::string_view text) {
  const auto parts = split_dots(text);
  if (parts.size() != 4) return std::nullopt;
  std::array<std::uint8_t, 4> address{};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string_view part = parts[i];
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    int value = 0;
    for (const char c : part) {
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return std::nullopt;
    address[i] = static_cast<std::uint8_t>(value);
  }
  return address;
}

// Pieces are filled from left to right. compress records the piece index where "::" appeared, and
// the pieces written after it are moved to the end of the array at the end.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view text) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : kEof; };

  if (at(0) == ':') {
    if (at(1) != ':') return std::nullopt;
    pointer = 2;
    // For a leading "::", both colons are skipped and compress points just past a zero piece at
    // index 0.
    compress = ++piece;
  }
  while (at(pointer) != kEof) {
    // A ninth piece fails.
    if (piece == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress >= 0) return std::nullopt;
      ++pointer;
      compress = ++piece;
      continue;
    }
    int value = 0;
    int length = 0;
    // A piece takes at most four hex digits; a fifth digit leaves the pointer on a byte that is
    // neither ':' nor the end, so the parse fails.
    while (length < 4 && hex_value(at(pointer)) >= 0) {
      value = value * 16 + hex_value(at(pointer));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // A dotted IPv4 address fills the last two pieces.
      if (length == 0 || piece > 6) return std::nullopt;
      // The digits just read as hex are read again as the first decimal number of the embedded
      // IPv4 part.
      pointer -= static_cast<std::size_t>(length);
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        if (numbers_seen > 0) {
          if (at(pointer) != '.' || numbers_seen >= 4) return std::nullopt;
          ++pointer;
        }
        if (!is_digit(at(pointer))) return std::nullopt;
        int ipv4_piece = -1;
        while (is_digit(at(pointer))) {
          const int number = at(pointer) - '0';
          // A number that began with 0 cannot take more digits, so "01" fails.
          if (ipv4_piece == 0) return std::nullopt;
          ipv4_piece = ipv4_piece < 0 ? number : ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        // Two numbers fill one 16-bit piece: 192 and then 168 give 192 * 256 + 168 = 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A single trailing ':' fails; a trailing "::" passes here and is handled by the compress
      // branch.
      if (at(pointer) == kEof) return std::nullopt;
    } else if (at(pointer) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress >= 0) {
    int swaps = piece - compress;
    // Moves the pieces written after compress to the end, starting with the last one. For "1::2",
    // piece is 3 and compress is 2, so address[2] swaps into address[7], giving 1:0:0:0:0:0:0:2.
    for (int i = 7; i != 0 && swaps > 0; --i, --swaps) std::swap(address[i], address[compress + swaps - 1]);
  } else if (piece != 8) {
    // Without "::", exactly eight pieces are needed.
    return std::nullopt;
  }
  return address;
}

}  // namespace brelmo
