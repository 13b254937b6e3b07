// The daily log and the offset function in a zone with daylight saving time, natively.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "support/warsaw_daily_log.h"

namespace brelmo {
namespace {

// The process's local zone for the scope, put back afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* previous = getenv("TZ")) previous_ = previous;
    setenv("TZ", zone, 1);
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

TEST(LocalOffsetMinutes, FollowsWarsawAcrossBothClockChanges) {
  const ScopedTimeZone warsaw("Europe/Warsaw");
  testing::expect_warsaw_offsets();
}

TEST(LocalOffsetMinutes, WestOfGreenwichIsNegative) {
  const ScopedTimeZone new_york("America/New_York");
  EXPECT_EQ(local_offset_minutes(testing::utc(2026, 3, 8, 6, 59, 59)), -300);
  EXPECT_EQ(local_offset_minutes(testing::utc(2026, 3, 8, 7, 0, 0)), -240);
}

TEST(DailyLog, DayAndOffsetFollowWarsawTimeAcrossMidnightAndClockChanges) {
  const ScopedTimeZone warsaw("Europe/Warsaw");
  testing::expect_warsaw_daily_log();
}

}  // namespace
}  // namespace brelmo
