#include "storage/daily_log.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_directory.h"

namespace brelmo {
namespace {

using testing::TempDirectory;

// Writes a file of `size` bytes, as a day's log grown that far.
void fill(const std::filesystem::path& file, std::uintmax_t size) {
  std::ofstream out(file, std::ios::binary);
  const std::string chunk(4096, 'x');
  for (std::uintmax_t left = size; left > 0;) {
    const auto n = static_cast<std::streamsize>(std::min<std::uintmax_t>(left, chunk.size()));
    out.write(chunk.data(), n);
    left -= static_cast<std::uintmax_t>(n);
  }
}

// However a server makes the agent log, one day's file stops growing at about 1 MiB.
TEST(AppendLineToFile, StopsAtTheDailyCap) {
  struct Case {
    std::uintmax_t existing;
    bool appended;
  };
  const std::string line = "2025-03-14 10:26:53 +01:00 INFO Connection.Interrupted\n";
  const Case cases[] = {
      {0, true}, {kMaxDailyLogBytes - 1, true}, {kMaxDailyLogBytes, false}, {kMaxDailyLogBytes + 100, false}};
  for (const Case& c : cases) {
    TempDirectory dir;
    const auto file = dir.path() / "agent-2025-03-14.log";
    if (c.existing > 0) fill(file, c.existing);
    append_line_to_file(file, line);
    const std::uintmax_t size = std::filesystem::exists(file) ? std::filesystem::file_size(file) : 0;
    EXPECT_EQ(size, c.existing + (c.appended ? line.size() : 0)) << c.existing;
  }
}

TEST(AppendLogEvent, EventsPastTheCapAreDropped) {
  TempDirectory dir;
  const UtcTime now = system_utc_now();
  const auto file = dir.path() / "logs" / log_file_name(now, local_offset_minutes(now));
  std::filesystem::create_directories(file.parent_path());
  fill(file, kMaxDailyLogBytes - 10);
  for (int i = 0; i < 50; ++i) append_log_event(dir.path(), "Connection.SessionRenewal");
  // One line still fitted under the cap; the rest were dropped.
  const std::size_t line = format_log_line(now, local_offset_minutes(now), "Connection.SessionRenewal").size();
  EXPECT_EQ(std::filesystem::file_size(file), kMaxDailyLogBytes - 10 + line);
}

}  // namespace
}  // namespace brelmo
