// Local time in Europe/Warsaw around a midnight and both 2026 clock changes, for a process
// whose local zone is Warsaw (natively through TZ; under Wine a child started with TZ set):
// what the offset function answers and what the daily log writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/time.h"
#include "storage/daily_log.h"
#include "support/manual_clock.h"
#include "support/temp_directory.h"

namespace brelmo::testing {

inline UtcTime utc(int year, int month, int day, int hour, int minute, int second) {
  return utc_from_civil(CivilTime{year, month, day, hour, minute, second, 0});
}

// Winter time is UTC+1, summer time UTC+2; the clocks go forward on 2026-03-29 at 01:00 UTC and
// back on 2026-10-25 at 01:00 UTC.
inline void expect_warsaw_offsets() {
  struct Case {
    const char* what;
    UtcTime instant;
    int offset;
  };
  const Case cases[] = {
      {"January", utc(2026, 1, 15, 12, 0, 0), 60},
      {"last second of winter time", utc(2026, 3, 29, 0, 59, 59), 60},
      {"first second of summer time", utc(2026, 3, 29, 1, 0, 0), 120},
      {"July", utc(2026, 7, 1, 12, 0, 0), 120},
      {"last second of summer time", utc(2026, 10, 25, 0, 59, 59), 120},
      {"first second of winter time again", utc(2026, 10, 25, 1, 0, 0), 60},
      {"New Year's night, already 2027 locally", utc(2026, 12, 31, 23, 30, 0), 60},
  };
  for (const Case& c : cases) EXPECT_EQ(local_offset_minutes(c.instant), c.offset) << c.what;
}

// Each line carries the offset of its own instant, and each file the local date: the local
// midnight starts a new file, the clock changes do not.
inline void expect_warsaw_daily_log() {
  TempDirectory dir;
  ManualClock clock(utc(2026, 3, 28, 22, 59, 59));
  append_log_event(dir.path(), "Agent.Started", clock.clock());
  clock.advance(std::chrono::seconds(1));
  append_log_event(dir.path(), "Connection.Interrupted", clock.clock());
  clock.set_utc(utc(2026, 3, 29, 0, 59, 59));
  append_log_event(dir.path(), "Connection.Authenticated", clock.clock());
  clock.advance(std::chrono::seconds(1));
  append_log_event(dir.path(), "Agent.Stopped", clock.clock());
  clock.set_utc(utc(2026, 10, 25, 0, 59, 59));
  append_log_event(dir.path(), "Preview.Stopped", clock.clock());
  clock.advance(std::chrono::seconds(1));
  append_log_event(dir.path(), "Preview.StartedOrProfileChanged", clock.clock());

  const std::filesystem::path logs = dir.path() / "logs";
  EXPECT_EQ(file_names(logs),
            (std::vector<std::string>{"agent-2026-03-28.log", "agent-2026-03-29.log", "agent-2026-10-25.log"}));
  EXPECT_EQ(read_file(logs / "agent-2026-03-28.log"), "2026-03-28 23:59:59 +01:00 INFO Agent.Started\n");
  EXPECT_EQ(read_file(logs / "agent-2026-03-29.log"),
            "2026-03-29 00:00:00 +01:00 INFO Connection.Interrupted\n"
            "2026-03-29 01:59:59 +01:00 INFO Connection.Authenticated\n"
            "2026-03-29 03:00:00 +02:00 INFO Agent.Stopped\n");
  EXPECT_EQ(read_file(logs / "agent-2026-10-25.log"),
            "2026-10-25 02:59:59 +02:00 INFO Preview.Stopped\n"
            "2026-10-25 02:00:00 +01:00 INFO Preview.StartedOrProfileChanged\n");
}

}  // namespace brelmo::testing
