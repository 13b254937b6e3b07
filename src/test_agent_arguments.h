// The command line of test-agent mode: "--test-agent" <loopback server address>
// <separate data directory> <seconds> [options...].
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brelmo {

// Why a command line was rejected, in the order the rules are checked.
inline constexpr std::string_view kTestUsageReason = "Test: adres loopback, katalog izolowany, czas w sekundach.";
inline constexpr std::string_view kTestAddressReason = "Adres testowy.";
inline constexpr std::string_view kTestLoopbackReason = "Test tylko na loopback.";
inline constexpr std::string_view kTestDirectoryReason = "Wymagany osobny katalog testowy.";
inline constexpr std::string_view kTestDurationReason = "Czas testu.";

inline constexpr std::chrono::seconds kMaxTestDuration{600};

struct TestAgentOptions {
  std::string server_base_address;   // trailing slashes removed
  std::string data_directory;        // as given
  std::chrono::seconds duration{0};  // at most kMaxTestDuration
  bool http_only = false;

  friend bool operator==(const TestAgentOptions&, const TestAgentOptions&) = default;
};

// arguments: the whole UTF-8 command line, element 0 the program path and element 1
// "--test-agent". normal_data_directory: where the agent keeps its data in normal mode,
// which the test must not touch. Fails with one of the reason texts above.
Result<TestAgentOptions, std::string> parse_test_agent_arguments(const std::vector<std::string>& arguments,
                                                                 std::string_view normal_data_directory);

// A drive path with a root ("C:\x", "c:/x") or a UNC path ("\\server\share\x"), either
// separator, also behind a "\\?\" or "\\.\" prefix.
bool is_absolute_windows_path(std::string_view path);

// Both absolute and naming the same directory: equal component by component after
// repeated separators and "." are dropped and ".." is resolved. Letter case is ignored as
// Windows file systems ignore it, for ASCII, Latin-1, Latin Extended-A (all Polish
// letters), Greek and Cyrillic; other characters must match exactly.
bool same_windows_path(std::string_view a, std::string_view b);

}  // namespace brelmo
