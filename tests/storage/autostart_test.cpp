/*
 * Checks the string side of autostart: the command line built from an executable path, and which
 * stored command lines count as that same command line.
 */
#include "storage/autostart.h"

#include <gtest/gtest.h>

namespace brelmo {
namespace {

TEST(AutostartCommandLine, QuotesThePathAndAddsTheStartupSwitch) {
  // The path is wrapped in double quotes so that a path with spaces stays one argument, and the
  // switch follows after a single space.
  EXPECT_EQ(autostart_command_line("C:\\Program Files\\Brelmo\\brelmo-agent.exe"),
            "\"C:\\Program Files\\Brelmo\\brelmo-agent.exe\" --startup");
}

// The comparison ignores case only for A to Z. A lowercase drive letter or all-uppercase ASCII
// still matches, but ż against Ż does not. Any change of drive, quotes, switch or trailing text
// fails, and so does an empty stored value.
TEST(AutostartCommandMatches, IgnoresCaseOfAsciiLettersOnly) {
  const std::string expected = autostart_command_line("C:\\Użytkownicy\\Ola\\Agent\\brelmo-agent.exe");
  struct Case {
    const char* what;
    std::string stored;
    bool matches;
  };
  const Case cases[] = {
      {"identical", expected, true},
      {"lowercase drive letter", "\"c:\\Użytkownicy\\Ola\\Agent\\brelmo-agent.exe\" --startup", true},
      {"all ASCII letters in upper case", "\"C:\\UżYTKOWNICY\\OLA\\AGENT\\BRELMO-AGENT.EXE\" --STARTUP", true},
      {"non-ASCII letter in another case", "\"C:\\UŻytkownicy\\Ola\\Agent\\brelmo-agent.exe\" --startup", false},
      {"another copy of the program", "\"D:\\Użytkownicy\\Ola\\Agent\\brelmo-agent.exe\" --startup", false},
      {"without the startup switch", "\"C:\\Użytkownicy\\Ola\\Agent\\brelmo-agent.exe\"", false},
      {"with extra arguments", expected + " --http-only", false},
      {"without quotes", "C:\\Użytkownicy\\Ola\\Agent\\brelmo-agent.exe --startup", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(autostart_command_matches(c.stored, expected), c.matches) << c.what;
}

}  // namespace
}  // namespace brelmo
