/*
 * Checks parse_test_agent_arguments on command lines made of the executable, the --test-agent
 * flag, a server address, a data directory and a duration in seconds, then optional switches. Each
 * rule has its own rejection reason, and the rules are tried in a fixed order (count, address
 * form, loopback host, directory, duration), so only the first broken one is reported. The last
 * test covers same_windows_path, which decides whether a directory is the agent's normal one.
 */
#include "test_agent_arguments.h"

#include <gtest/gtest.h>

namespace brelmo {
namespace {

// The agent's usual data directory, passed to every parse so the parser can refuse it; it mixes
// backslashes with a forward slash, and the rejection cases spell it in still other ways.
constexpr std::string_view kNormalDirectory = "C:\\Users\\Ola\\AppData\\Local\\BrelmoControl/Agent";

// Prepends the executable path and the mode flag, so each case lists only what follows the mode.
std::vector<std::string> command_line(std::vector<std::string> after_mode) {
  std::vector<std::string> arguments = {"C:\\Program Files\\Brelmo\\BrelmoAgent.exe", "--test-agent"};
  arguments.insert(arguments.end(), after_mode.begin(), after_mode.end());
  return arguments;
}

struct Rejection {
  std::vector<std::string> after_mode;
  std::string_view reason;
};

// Brackets each argument in the failure text so empty or space-padded arguments stay visible;
// ASSERT_FALSE leaves the helper before error() could be read from a success.
void expect_rejections(const std::vector<Rejection>& cases) {
  for (const Rejection& c : cases) {
    const auto result = parse_test_agent_arguments(command_line(c.after_mode), kNormalDirectory);
    std::string shown;
    for (const std::string& a : c.after_mode) shown += "[" + a + "] ";
    ASSERT_FALSE(result.has_value()) << shown;
    EXPECT_EQ(result.error(), c.reason) << shown;
  }
}

TEST(TestAgentArguments, AcceptsAValidCommandLine) {
  const auto result = parse_test_agent_arguments(command_line({"http://127.0.0.5:8080", "C:\\Temp\\brelmo-test", "+5"}),
                                                 kNormalDirectory);
  ASSERT_TRUE(result.has_value()) << result.error();
  // A single leading plus is accepted, so "+5" reads as five seconds, and http_only stays false
  // without the switch.
  const TestAgentOptions expected{"http://127.0.0.5:8080", "C:\\Temp\\brelmo-test", std::chrono::seconds(5), false};
  EXPECT_EQ(*result, expected);
}

TEST(TestAgentArguments, NeedsAddressDirectoryAndDuration) {
  expect_rejections({
      {{}, kTestUsageReason},
      {{"http://localhost:8080"}, kTestUsageReason},
      {{"http://localhost:8080", "C:\\Temp\\t"}, kTestUsageReason},
      // The count is checked before anything else.
      {{"not a url", "relative"}, kTestUsageReason},
  });
}

TEST(TestAgentArguments, TakesOnlyLoopbackUrls) {
  // Unparseable forms, a missing host and an out-of-range port get the address reason; a
  // well-formed URL whose host is not loopback gets the loopback reason, including private and
  // link-local addresses, IPv4-mapped IPv6 and names that only begin like localhost or 127.0.0.1.
  expect_rejections({
      {{"", "C:\\Temp\\t", "5"}, kTestAddressReason},
      {{"not a url", "C:\\Temp\\t", "5"}, kTestAddressReason},
      {{"/api/agent", "C:\\Temp\\t", "5"}, kTestAddressReason},
      {{"//localhost:8080", "C:\\Temp\\t", "5"}, kTestAddressReason},
      {{"http://localhost:99999", "C:\\Temp\\t", "5"}, kTestAddressReason},
      {{"http://192.168.1.2:8080", "C:\\Temp\\t", "5"}, kTestLoopbackReason},
      {{"http://10.0.0.1", "C:\\Temp\\t", "5"}, kTestLoopbackReason},
      {{"http://[::2]:8080", "C:\\Temp\\t", "5"}, kTestLoopbackReason},
      {{"http://[fe80::1]", "C:\\Temp\\t", "5"}, kTestLoopbackReason},
      {{"http://[::ffff:127.0.0.1]", "C:\\Temp\\t", "5"}, kTestLoopbackReason},
      {{"http://example.com", "C:\\Temp\\t", "5"}, kTestLoopbackReason},
      {{"http://localhost.example.com", "C:\\Temp\\t", "5"}, kTestLoopbackReason},
      {{"http://127.0.0.1.nip.io", "C:\\Temp\\t", "5"}, kTestLoopbackReason},
      {{"localhost:8080", "C:\\Temp\\t", "5"}, kTestLoopbackReason},  // scheme "localhost", no host
      {{"foo:bar", "C:\\Temp\\t", "5"}, kTestLoopbackReason},
      {{"file:///C:/x", "C:\\Temp\\t", "5"}, kTestLoopbackReason},
  });

  struct Accepted {
    const char* address;
    const char* base;
  };
  // The base drops every trailing slash but keeps scheme, host case and any path; short IPv4 forms
  // such as 127.1 and the full IPv6 spelling of ::1 count as loopback, and https passes as well as
  // http.
  const Accepted accepted[] = {
      {"http://127.0.0.5:8080", "http://127.0.0.5:8080"},
      {"http://localhost:8080/", "http://localhost:8080"},
      {"http://localhost:8080///", "http://localhost:8080"},
      {"http://localhost:8080/base/", "http://localhost:8080/base"},
      {"http://[::1]:5000", "http://[::1]:5000"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[0:0:0:0:0:0:0:1]"},
      {"HTTP://LOCALHOST:1/", "HTTP://LOCALHOST:1"},
      {"http://127.1:8080", "http://127.1:8080"},
      {"https://localhost", "https://localhost"},
  };
  for (const Accepted& c : accepted) {
    const auto result = parse_test_agent_arguments(command_line({c.address, "C:\\Temp\\t", "5"}), kNormalDirectory);
    ASSERT_TRUE(result.has_value()) << c.address << ": " << result.error();
    EXPECT_EQ(result->server_base_address, c.base);
  }
}

TEST(TestAgentArguments, TakesOnlyAnAbsoluteDirectoryOtherThanTheNormalOne) {
  expect_rejections({
      {{"http://localhost", "", "5"}, kTestDirectoryReason},
      {{"http://localhost", "test-data", "5"}, kTestDirectoryReason},
      {{"http://localhost", "BrelmoControl/Agent", "5"}, kTestDirectoryReason},
      {{"http://localhost", "\\Temp\\t", "5"}, kTestDirectoryReason},
      {{"http://localhost", "C:Temp\\t", "5"}, kTestDirectoryReason},
      {{"http://localhost", "C:", "5"}, kTestDirectoryReason},
      {{"http://localhost", "\\\\server", "5"}, kTestDirectoryReason},
      {{"http://localhost", "\\\\server\\", "5"}, kTestDirectoryReason},
      {{"http://localhost", std::string(kNormalDirectory), "5"}, kTestDirectoryReason},
      {{"http://localhost", "c:/users/ola/appdata/local/brelmocontrol/agent/", "5"}, kTestDirectoryReason},
      {{"http://localhost", "C:\\Users\\Ola\\AppData\\\\Local\\.\\BrelmoControl\\Agent", "5"}, kTestDirectoryReason},
      {{"http://localhost", "C:\\Users\\Ola\\AppData\\Local\\BrelmoControl\\Agent\\test\\..", "5"},
       kTestDirectoryReason},
      {{"http://localhost", "\\\\?\\C:\\Users\\Ola\\AppData\\Local\\BrelmoControl\\Agent", "5"}, kTestDirectoryReason},
  });

  // Another drive, a sibling whose name only starts like the normal one, a subdirectory of it and
  // UNC shares are allowed, and data_directory keeps the text exactly as typed.
  for (const char* directory :
       {"C:\\Temp\\brelmo-test", "c:/temp/t", "D:\\Users\\Ola\\AppData\\Local\\BrelmoControl\\Agent",
        "C:\\Users\\Ola\\AppData\\Local\\BrelmoControl\\AgentTest",
        "C:\\Users\\Ola\\AppData\\Local\\BrelmoControl\\Agent\\test", "\\\\server\\share\\test", "//server/share",
        "Z:\\tmp\\brelmo test"}) {
    const auto result =
        parse_test_agent_arguments(command_line({"http://localhost", directory, "5"}), kNormalDirectory);
    ASSERT_TRUE(result.has_value()) << directory << ": " << result.error();
    EXPECT_EQ(result->data_directory, directory);
  }
}

TEST(TestAgentArguments, ReadsTheDurationAsAnUnsignedDecimalCappedAt600) {
  // Anything but digits after at most one plus is refused, as is any value above the largest
  // 64-bit unsigned number.
  expect_rejections({
      {{"http://localhost", "C:\\Temp\\t", ""}, kTestDurationReason},
      {{"http://localhost", "C:\\Temp\\t", "5s"}, kTestDurationReason},
      {{"http://localhost", "C:\\Temp\\t", "-5"}, kTestDurationReason},
      {{"http://localhost", "C:\\Temp\\t", "+"}, kTestDurationReason},
      {{"http://localhost", "C:\\Temp\\t", "++5"}, kTestDurationReason},
      {{"http://localhost", "C:\\Temp\\t", " 5"}, kTestDurationReason},
      {{"http://localhost", "C:\\Temp\\t", "5 "}, kTestDurationReason},
      {{"http://localhost", "C:\\Temp\\t", "0x10"}, kTestDurationReason},
      {{"http://localhost", "C:\\Temp\\t", "1e3"}, kTestDurationReason},
      {{"http://localhost", "C:\\Temp\\t", "5.0"}, kTestDurationReason},
      {{"http://localhost", "C:\\Temp\\t", "18446744073709551616"}, kTestDurationReason},
      {{"http://localhost", "C:\\Temp\\t", "184467440737095516150"}, kTestDurationReason},
  });

  struct Case {
    const char* text;
    std::chrono::seconds duration;
  };
  // Leading zeros are read as decimal, zero is allowed, and every value from 601 up to the 64-bit
  // maximum is clamped to 600 rather than refused.
  const Case cases[] = {
      {"5", std::chrono::seconds(5)},        {"+5", std::chrono::seconds(5)},
      {"0", std::chrono::seconds(0)},        {"007", std::chrono::seconds(7)},
      {"600", std::chrono::seconds(600)},    {"601", std::chrono::seconds(600)},
      {"100000", std::chrono::seconds(600)}, {"18446744073709551615", std::chrono::seconds(600)},
  };
  for (const Case& c : cases) {
    const auto result =
        parse_test_agent_arguments(command_line({"http://localhost", "C:\\Temp\\t", c.text}), kNormalDirectory);
    ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error();
    EXPECT_EQ(result->duration, c.duration) << c.text;
  }
}

TEST(TestAgentArguments, ReportsTheFirstBrokenRule) {
  // Each case also breaks the directory and duration rules, so the reason shows which rule is
  // tried earliest.
  expect_rejections({
      {{"http://example.com", "relative", "5s"}, kTestLoopbackReason},
      {{"http://localhost", "relative", "5s"}, kTestDirectoryReason},
      {{"nonsense", "relative", "5s"}, kTestAddressReason},
  });
}

TEST(TestAgentArguments, TurnsWebSocketOffOnlyForTheExactOption) {
  struct Case {
    std::vector<std::string> options;
    bool http_only;
  };
  // Switches after the duration match only whole and case-sensitively; unknown ones such as
  // --verbose, stray words and --startup are ignored, not refused.
  const Case cases[] = {
      {{}, false},
      {{"--http-only"}, true},
      {{"--verbose", "x", "--http-only"}, true},
      {{"--HTTP-ONLY"}, false},
      {{"--http-only=1"}, false},
      {{"--startup"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> after_mode = {"http://localhost", "C:\\Temp\\t", "5"};
    after_mode.insert(after_mode.end(), c.options.begin(), c.options.end());
    const auto result = parse_test_agent_arguments(command_line(after_mode), kNormalDirectory);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->http_only, c.http_only) << c.options.size();
  }
}

TEST(WindowsPath, ComparesComponentsIgnoringCaseAndSpelling) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"C:\\A\\B", "c:/a/b", true},
      {"C:\\A\\B\\", "C:\\A\\\\B", true},
      {"C:\\A\\.\\B", "C:\\A\\B", true},
      {"C:\\A\\X\\..\\B", "C:\\A\\B", true},
      {"C:\\..\\A", "C:\\A", true},
      {"\\\\Server\\Share\\A", "//server/share/a", true},
      {"\\\\?\\UNC\\server\\share\\a", "\\\\server\\share\\a", true},
      {"\\\\.\\C:\\a", "C:\\A", true},
      {"C:\\Users\\Łukasz\\Dane", "c:\\users\\łukasz\\DANE", true},
      {"C:\\ĄĆĘŁŃÓŚŹŻ", "C:\\ąćęłńóśźż", true},
      {"C:\\Пример\\Ωmega", "C:\\пример\\ωMEGA", true},
      {"C:\\A\\B", "D:\\A\\B", false},
      {"C:\\A\\B", "C:\\A\\B\\C", false},
      {"C:\\A\\B", "C:\\A\\BB", false},
      {"C:\\Users\\Lukasz", "C:\\Users\\Łukasz", false},
      {"\\\\server\\share\\a", "\\\\server\\other\\a", false},
      {"\\\\server\\share\\a", "C:\\share\\a", false},
      {"A\\B", "A\\B", false},  // relative paths name no fixed directory
  };
  // Both argument orders are checked, so the comparison must be symmetric.
  for (const Case& c : cases) {
    EXPECT_EQ(same_windows_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_windows_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace brelmo
