/*
 * Validates the test-agent command line. The address must parse as a URL with a loopback host, and
 * the directory must be an absolute Windows path naming a different place from the normal data
 * directory. The duration must be unsigned decimal seconds, capped at kMaxTestDuration. Paths are
 * compared by parsing each one into a case-folded root and a list of components with "." and ".."
 * resolved, so "C:\Data\..\Test" and "c:/test" compare equal.
 */
#include "test_agent_arguments.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/url.h"
#include "base/utf.h"
#include "runtime/server_address.h"

namespace brelmo {
namespace {

constexpr std::string_view kHttpOnlyOption = "--http-only";

// --- Windows paths ----------------------------------------------------------------------

// An approximation of the file system's upcase table for the scripts a Polish household's
// user and folder names are likely to use.
char16_t simple_upcase(char16_t c) {
  // ASCII and Latin-1 lowercase sit 32 above their capitals; the Latin-1 range skips the division
  // sign, which has no case.
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  if (c == 0xFF) return 0x178;
  const bool odd = (c & 1) != 0;
  // In these Latin Extended-A runs the capital is even and the lowercase odd, e.g. 'ą' U+0105
  // becomes U+0104.
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
    return odd ? static_cast<char16_t>(c - 1) : c;
  }
  // Here the parity is reversed: 'ł' U+0142 is even, so it becomes U+0141, while odd code units
  // are already capitals.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return odd ? c : static_cast<char16_t>(c - 1);
  // Greek final sigma is excluded from the shift and passes unchanged.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 32);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
  return c;
}

// Folding runs per UTF-16 unit, so surrogate halves match no range and characters outside the BMP
// must match exactly.
std::u16string fold_case(std::string_view text) {
  std::u16string folded = utf8_to_utf16(text);
  std::transform(folded.begin(), folded.end(), folded.begin(), simple_upcase);
  return folded;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The root ("C:" or "\\server\share") and the components below it, case-folded.
struct WindowsPath {
  std::u16string root;
  std::vector<std::u16string> components;
};

// Returns the text before the first separator and leaves rest starting at that separator, or empty
// if there is none.
std::string_view take_until_separator(std::string_view& rest) {
  const auto end = std::find_if(rest.begin(), rest.end(), is_separator);
  const auto length = static_cast<std::size_t>(end - rest.begin());
  const std::string_view part = rest.substr(0, length);
  rest.remove_prefix(length);
  return part;
}

bool starts_with_drive_root(std::string_view text) {
  return text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' && is_separator(text[2]);
}

// rest: what follows the leading "\\"; on success it is left at what follows the share.
bool take_unc_root(std::string_view& rest, std::u16string& root) {
  // Example: "srv\share\x" gives root "\\SRV\SHARE" and leaves rest at "\x". A bare "srv" or
  // "srv\" with no share fails.
  const std::string_view server = take_until_separator(rest);
  if (server.empty() || rest.empty()) return false;
  rest.remove_prefix(1);
  const std::string_view share = take_until_separator(rest);
  if (share.empty()) return false;
  root = u"\\\\" + fold_case(server) + u"\\" + fold_case(share);
  return true;
}

std::optional<WindowsPath> parse_absolute_path(std::string_view path) {
  WindowsPath parsed;
  std::string_view rest = path;
  if (starts_with_drive_root(rest)) {
    parsed.root = fold_case(rest.substr(0, 2));
    rest.remove_prefix(3);
  } else if (rest.size() >= 2 && is_separator(rest[0]) && is_separator(rest[1])) {
    rest.remove_prefix(2);
    // "\\?\C:\x" and "\\?\UNC\server\share" are other spellings of "C:\x" and "\\server\share".
    const bool device_prefix = rest.size() >= 2 && (rest[0] == '?' || rest[0] == '.') && is_separator(rest[1]);
    const std::string_view inner = device_prefix ? rest.substr(2) : std::string_view{};
    if (starts_with_drive_root(inner)) {
      parsed.root = fold_case(inner.substr(0, 2));
      rest = inner.substr(3);
    } else {
      if (inner.size() >= 4 && fold_case(inner.substr(0, 3)) == u"UNC" && is_separator(inner[3]))
        rest = inner.substr(4);
      // Without a device prefix, the text after the two leading separators is read directly as
      // server and share.
      if (!take_unc_root(rest, parsed.root)) return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  // Runs of separators are skipped one at a time. ".." at the root is dropped, so "C:\..\x" yields
  // the same components as "C:\x".
  while (!rest.empty()) {
    if (is_separator(rest.front())) {
      rest.remove_prefix(1);
      continue;
    }
    const std::string_view component = take_until_separator(rest);
    if (component == ".") continue;
    if (component == "..") {
      if (!parsed.components.empty()) parsed.components.pop_back();
      continue;
    }
    parsed.components.push_back(fold_case(component));
  }
  return parsed;
}

// --- The other rules --------------------------------------------------------------------

bool is_loopback_test_host(const std::optional<std::string>& host) {
  return host && (*host == "localhost" || is_loopback_ip_host(*host));
}

// Accepts an optional leading '+' and then digits only. A '+' alone, a sign '-', spaces and values
// above 2^64-1 are rejected.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying: "18446744073709551616" fails at its last digit instead of
    // wrapping around.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

bool is_absolute_windows_path(std::string_view path) { return parse_absolute_path(path).has_value(); }

bool same_windows_path(std::string_view a, std::string_view b) {
  const auto first = parse_absolute_path(a);
  const auto second = parse_absolute_path(b);
  return first && second && first->root == second->root && first->components == second->components;
}

Result<TestAgentOptions, std::string> parse_test_agent_arguments(const std::vector<std::string>& arguments,
                                                                 std::string_view normal_data_directory) {
  // Elements 0 and 1 are not checked here; five elements are needed for the three positional
  // values.
  if (arguments.size() < 5) return fail(std::string(kTestUsageReason));
  const std::string& address = arguments[2];
  const std::string& directory = arguments[3];
  const std::string& duration = arguments[4];

  const auto url = parse_url(address);
  if (!url) return fail(std::string(kTestAddressReason));
  if (!is_loopback_test_host(url->host)) return fail(std::string(kTestLoopbackReason));
  // If the normal directory itself does not parse as absolute, same_windows_path is false, so any
  // absolute directory passes.
  if (!is_absolute_windows_path(directory) || same_windows_path(directory, normal_data_directory)) {
    return fail(std::string(kTestDirectoryReason));
  }
  const auto seconds = parse_unsigned_decimal(duration);
  if (!seconds) return fail(std::string(kTestDurationReason));

  TestAgentOptions options;
  // Example: 3600 becomes 600 seconds; 0 is accepted as a zero-length run.
  options.duration = std::chrono::seconds(std::min<std::uint64_t>(*seconds, kMaxTestDuration.count()));
  options.server_base_address = without_trailing_slashes(address);
  options.data_directory = directory;
  // The option is matched anywhere from element 2 on, so its position among the trailing options
  // does not matter.
  options.http_only =
      std::any_of(arguments.begin() + 2, arguments.end(), [](const std::string& a) { return a == kHttpOnlyOption; });
  return options;
}

}  // namespace brelmo
