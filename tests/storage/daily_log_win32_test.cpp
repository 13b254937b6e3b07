#include "storage/daily_log.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/handle_win32.h"
#include "support/child_process_win32.h"
#include "support/temp_directory.h"
#include "support/warsaw_daily_log.h"

namespace brelmo {
namespace {

using testing::TempDirectory;

std::vector<std::string> log_lines(const std::filesystem::path& data) {
  std::vector<std::string> lines;
  for (const std::string& name : testing::file_names(data / "logs")) {
    std::istringstream text(testing::read_file(data / "logs" / name));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
  }
  return lines;
}

std::string event_of(const std::string& line) { return line.substr(line.rfind(' ') + 1); }

bool running_under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST(DailyLog, LinesFromSeveralThreadsLandWhole) {
  TempDirectory dir;
  constexpr int kThreads = 6;
  constexpr int kEventsEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&dir, t] {
      for (int i = 0; i < kEventsEach; ++i) append_log_event(dir.path(), "Thread" + std::to_string(t) + ".Event");
    });
  }
  for (std::thread& thread : threads) thread.join();

  // A line written in two pieces, or torn by another thread's write, breaks this form.
  const std::regex line_form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d\d:\d\d INFO Thread\d\.Event)");
  const std::vector<std::string> lines = log_lines(dir.path());
  for (const std::string& line : lines) ASSERT_TRUE(std::regex_match(line, line_form)) << line;
  EXPECT_EQ(testing::read_file(dir.path() / "logs" / testing::file_names(dir.path() / "logs")[0]).find('\r'),
            std::string::npos);
  // Wine emulates an append-only handle with a separate seek and write, so two lines written
  // at the same instant may land on the same offset; the lines are all of one length here, so
  // the survivor is still whole. Windows appends atomically and keeps every line.
  if (running_under_wine()) {
    EXPECT_GE(lines.size(), static_cast<std::size_t>(kThreads * kEventsEach) * 9 / 10);
  } else {
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEventsEach));
  }
}

TEST(DailyLog, RecreatesTheLogsDirectory) {
  TempDirectory dir;
  append_log_event(dir.path(), "Agent.Started");
  std::filesystem::remove_all(dir.path() / "logs");
  append_log_event(dir.path(), "Agent.Stopped");
  const std::vector<std::string> lines = log_lines(dir.path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(event_of(lines[0]), "Agent.Stopped");
}

TEST(DailyLog, AFileHeldExclusivelyLosesOnlyThatLine) {
  TempDirectory dir;
  append_log_event(dir.path(), "Agent.Started");
  const std::filesystem::path file = dir.path() / "logs" / testing::file_names(dir.path() / "logs")[0];
  {
    const UniqueFileHandle held(
        CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());
    append_log_event(dir.path(), "Preview.FrameFailed");
  }
  append_log_event(dir.path(), "Agent.Stopped");
  const std::vector<std::string> lines = log_lines(dir.path());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(event_of(lines[0]), "Agent.Started");
  EXPECT_EQ(event_of(lines[1]), "Agent.Stopped");
}

// Windows' own view of the current offset (under Wine it follows the host's TZ variable).
std::string system_offset_text() {
  TIME_ZONE_INFORMATION zone{};
  const DWORD which = GetTimeZoneInformation(&zone);
  LONG bias = zone.Bias;
  if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  const LONG offset = -bias;
  const LONG magnitude = offset < 0 ? -offset : offset;
  char text[8];
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

TEST(DailyLog, OffsetIsTheSystemOffsetWithZeroWrittenPlusZero) {
  TempDirectory dir;
  append_log_event(dir.path(), "Agent.Started");
  const std::vector<std::string> lines = log_lines(dir.path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(20, 6), system_offset_text()) << lines[0];
  EXPECT_EQ(lines[0].find('Z'), std::string::npos) << lines[0];
}

// Wine gives a program the time zone of the TZ variable it is started with; the suite runs these
// once more with TZ=Europe/Warsaw (ctest: win32_tests_warsaw).
TEST(DailyLogInWarsaw, OffsetAndDayFollowLocalTimeAcrossMidnightAndClockChanges) {
  if (testing::child_variable(L"TZ") != L"Europe/Warsaw") GTEST_SKIP() << "runs with TZ=Europe/Warsaw only";
  testing::expect_warsaw_offsets();
  testing::expect_warsaw_daily_log();
}

}  // namespace
}  // namespace brelmo
