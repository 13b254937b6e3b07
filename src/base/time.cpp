/*
 * Converts between UtcTime instants and civil fields with the std::chrono calendar types, and
 * writes and reads the fixed text forms built on them. Local forms shift the instant by a
 * caller-given offset in minutes before splitting it into fields; RFC 3339 output is always UTC
 * with the shortest exact fraction. Parsing is two-stage: parse_rfc3339_fields checks layout and
 * calendar ranges on the text alone, then parse_rfc3339 limits the year to what a nanosecond
 * UtcTime can hold and subtracts the offset.
 */
#include "base/time.h"

#include <cstdio>

namespace brelmo {
namespace {

using std::chrono::days;
using std::chrono::nanoseconds;

std::string two_digits(int v) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", v);
  return buffer;
}

std::string format_date(const CivilTime& c) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", c.year, c.month, c.day);
  return buffer;
}

// Reads exactly count decimal digits at pos; if the text is too short or any character is not a
// digit, it fails without touching out.
bool parse_digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

UtcTime system_utc_now() { return std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now()); }

Clock system_clock_source() {
  return Clock{
      system_utc_now,
      [] { return std::chrono::steady_clock::now(); },
  };
}

CivilTime civil_from_utc(UtcTime t) {
  // floor rather than a plain cast, so an instant before 1970 still lands on its own day with a
  // non-negative time of day.
  const auto day = std::chrono::floor<days>(t);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss<nanoseconds> hms{t - day};
  CivilTime c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.hour = static_cast<int>(hms.hours().count());
  c.minute = static_cast<int>(hms.minutes().count());
  c.second = static_cast<int>(hms.seconds().count());
  c.nanosecond = static_cast<std::uint32_t>(hms.subseconds().count());
  return c;
}

UtcTime utc_from_civil(const CivilTime& c) {
  const std::chrono::year_month_day ymd{std::chrono::year{c.year}, std::chrono::month{static_cast<unsigned>(c.month)},
                                        std::chrono::day{static_cast<unsigned>(c.day)}};
  return UtcTime{std::chrono::sys_days{ymd}} + std::chrono::hours{c.hour} + std::chrono::minutes{c.minute} +
         std::chrono::seconds{c.second} + nanoseconds{c.nanosecond};
}

std::string format_local_timestamp(UtcTime t, int offset_minutes) {
  const CivilTime c = civil_from_utc(t + std::chrono::minutes{offset_minutes});
  // An offset of -330 formats as "-05:30": the sign comes from the value, and the hours and
  // minutes from its magnitude.
  const int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return format_date(c) + " " + two_digits(c.hour) + ":" + two_digits(c.minute) + ":" + two_digits(c.second) + " " +
         (offset_minutes < 0 ? "-" : "+") + two_digits(magnitude / 60) + ":" + two_digits(magnitude % 60);
}

std::string format_local_date(UtcTime t, int offset_minutes) {
  return format_date(civil_from_utc(t + std::chrono::minutes{offset_minutes}));
}

std::string format_fraction(std::uint32_t nanosecond) {
  if (nanosecond == 0) return {};
  char buffer[16];
  // Picks the fewest digit groups that keep the value: 500000000 gives ".500", and 1500 gives
  // ".000001500".
  if (nanosecond % 1000000 == 0) {
    std::snprintf(buffer, sizeof buffer, ".%03u", static_cast<unsigned>(nanosecond / 1000000));
  } else if (nanosecond % 1000 == 0) {
    std::snprintf(buffer, sizeof buffer, ".%06u", static_cast<unsigned>(nanosecond / 1000));
  } else {
    std::snprintf(buffer, sizeof buffer, ".%09u", static_cast<unsigned>(nanosecond));
  }
  return buffer;
}

std::string format_rfc3339_utc(UtcTime t) {
  const CivilTime c = civil_from_utc(t);
  return format_date(c) + "T" + two_digits(c.hour) + ":" + two_digits(c.minute) + ":" + two_digits(c.second) +
         format_fraction(c.nanosecond) + "Z";
}

std::optional<Rfc3339Fields> parse_rfc3339_fields(std::string_view text) {
  CivilTime c;
  // The year is read before the length check, so text shorter than four characters fails there,
  // and text shorter than 19 fails before index 4 onward is read.
  if (!parse_digits(text, 0, 4, c.year) || text.size() < 19 || text[4] != '-' || !parse_digits(text, 5, 2, c.month) ||
      text[7] != '-' || !parse_digits(text, 8, 2, c.day) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
      !parse_digits(text, 11, 2, c.hour) || text[13] != ':' || !parse_digits(text, 14, 2, c.minute) ||
      text[16] != ':' || !parse_digits(text, 17, 2, c.second)) {
    return std::nullopt;
  }
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > days_in_month(c.year, c.month) || c.hour > 23 ||
      c.minute > 59 || c.second > 60) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    std::uint32_t fraction = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // A tenth digit fails; fewer digits are scaled up below, so ".5" becomes 500000000
      // nanoseconds.
      if (pos - start >= 9) return std::nullopt;
      fraction = fraction * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    for (std::size_t k = pos - start; k < 9; ++k) fraction *= 10;
    c.nanosecond = fraction;
  }
  int offset_minutes = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int hours = 0;
    int minutes = 0;
    // The length check rejects "+05" before text[pos + 3] is read.
    if (!parse_digits(text, pos + 1, 2, hours) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !parse_digits(text, pos + 4, 2, minutes) || hours > 23 || minutes > 59) {
      return std::nullopt;
    }
    // "+02:00" gives 120 and "-05:30" gives -330; parse_rfc3339 subtracts this to reach UTC.
    offset_minutes = (text[pos] == '-' ? -1 : 1) * (hours * 60 + minutes);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the offset fails the whole parse.
  if (pos != text.size()) return std::nullopt;
  return Rfc3339Fields{c, offset_minutes};
}

std::optional<UtcTime> parse_rfc3339(std::string_view text) {
  std::optional<Rfc3339Fields> fields = parse_rfc3339_fields(text);
  // Nanoseconds since 1970 in 64 bits reach only from 1677 to 2262.
  if (!fields || fields->civil.year < 1678 || fields->civil.year > 2261) return std::nullopt;
  // A leap second is kept as the last second of its minute.
  if (fields->civil.second == 60) fields->civil.second = 59;
  // For example, 12:00+02:00 becomes 10:00 UTC.
  return utc_from_civil(fields->civil) - std::chrono::minutes{fields->offset_minutes};
}

}  // namespace brelmo
