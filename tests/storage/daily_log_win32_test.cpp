#include "storage/daily_log.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/handle_win32.h"
#include "support/child_process_win32.h"
#include "support/temp_directory.h"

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

  const std::regex line_form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d\d:\d\d INFO Thread\d\.Event)");
  const std::vector<std::string> lines = log_lines(dir.path());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEventsEach));
  std::vector<int> per_thread(kThreads);
  for (const std::string& line : lines) {
    ASSERT_TRUE(std::regex_match(line, line_form)) << line;
    ++per_thread[event_of(line)[6] - '0'];
  }
  for (int count : per_thread) EXPECT_EQ(count, kEventsEach);
  EXPECT_EQ(testing::read_file(dir.path() / "logs" / testing::file_names(dir.path() / "logs")[0]).find('\r'),
            std::string::npos);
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

constexpr const wchar_t* kLogChildVariable = L"BRELMO_TEST_LOG_DIR";

// Child side: logs one event in the time zone its parent chose.
TEST(DailyLogChild, AppendInGivenTimeZone) {
  const std::wstring directory = testing::child_variable(kLogChildVariable);
  if (directory.empty()) GTEST_SKIP() << "runs only as a child";
  append_log_event(std::filesystem::path(directory), "Agent.Started");
}

TEST(DailyLog, OffsetFollowsTheTimeZoneAndZeroIsWrittenPlusZero) {
  struct Case {
    const wchar_t* tz;
    std::vector<std::string> offsets;  // either, depending on daylight saving time
  };
  const Case cases[] = {
      {L"UTC", {"+00:00"}},
      {L"Europe/London", {"+00:00", "+01:00"}},
      {L"Europe/Warsaw", {"+01:00", "+02:00"}},
      {L"America/New_York", {"-05:00", "-04:00"}},
  };
  for (const Case& c : cases) {
    TempDirectory dir;
    ASSERT_EQ(testing::run_test_child(L"DailyLogChild.*", {{kLogChildVariable, dir.path().wstring()}, {L"TZ", c.tz}}),
              0);
    const std::vector<std::string> lines = log_lines(dir.path());
    ASSERT_EQ(lines.size(), 1u);
    const std::string offset = lines[0].substr(20, 6);
    EXPECT_NE(std::find(c.offsets.begin(), c.offsets.end(), offset), c.offsets.end()) << lines[0];
  }
}

}  // namespace
}  // namespace brelmo
