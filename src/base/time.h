// Instants, civil-time conversion and the fixed text forms the agent writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brelmo {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;
using MonoTime = std::chrono::steady_clock::time_point;

// Everything with an interval or deadline reads time through this record, so tests can
// substitute a manual clock and check minute-long rules in milliseconds. Waiting goes through
// a Wakeup (base/wakeup.h), which a stop or a request can cut short.
struct Clock {
  std::function<UtcTime()> utc_now;
  std::function<MonoTime()> monotonic_now;
};

Clock system_clock_source();

// The system clock's reading as a UtcTime, for code that only stamps (timers take a Clock).
UtcTime system_utc_now();

struct CivilTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
};

CivilTime civil_from_utc(UtcTime t);
UtcTime utc_from_civil(const CivilTime& c);

// The operating system's offset of local time from UTC at that instant, in minutes
// (Windows: the time-zone rules of the instant's year).
int local_offset_minutes(UtcTime t);

// "%Y-%m-%d %H:%M:%S %:z" of the instant shifted by the offset; zero is "+00:00".
std::string format_local_timestamp(UtcTime t, int offset_minutes);

// "YYYY-MM-DD" of the instant shifted by the offset.
std::string format_local_date(UtcTime t, int offset_minutes);

// RFC 3339 in UTC with "Z" and 0, 3, 6 or 9 fraction digits, the fewest that keep the value.
std::string format_rfc3339_utc(UtcTime t);

// Fraction digits for a nanosecond count: "", ".123", ".123456" or ".123456789".
std::string format_fraction(std::uint32_t nanosecond);

// An RFC 3339 date-time as written: the civil fields (second 60 allowed) and the offset.
struct Rfc3339Fields {
  CivilTime civil;
  int offset_minutes = 0;
};

// RFC 3339 date-time ("T", "t" or space between date and time, "Z"/"z" or any +hh:mm offset,
// up to 9 fraction digits), checked against the calendar but not converted, so any year
// 0000-9999 is accepted.
std::optional<Rfc3339Fields> parse_rfc3339_fields(std::string_view text);

// The same text as an instant in UTC; nullopt also for years UtcTime cannot hold
// (before 1678 or after 2261).
std::optional<UtcTime> parse_rfc3339(std::string_view text);

}  // namespace brelmo
