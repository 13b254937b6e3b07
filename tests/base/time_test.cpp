/*
 * Tests RFC 3339 formatting and parsing and the local timestamp format. Every expected instant is
 * built from calendar fields through at, which wraps utc_from_civil.
 */
#include "base/time.h"

#include <gtest/gtest.h>

namespace brelmo {
namespace {

UtcTime at(int y, int mo, int d, int h, int mi, int s, std::uint32_t ns = 0) {
  return utc_from_civil(CivilTime{y, mo, d, h, mi, s, ns});
}

TEST(Rfc3339Format, UsesTheFewestFractionGroupsThatKeepTheValue) {
  struct Case {
    std::uint32_t nanos;
    const char* expected;
  };
  const Case cases[] = {
      {0, "2026-03-01T14:05:09Z"},
      {500000000, "2026-03-01T14:05:09.500Z"},
      {123456000, "2026-03-01T14:05:09.123456Z"},
      {1, "2026-03-01T14:05:09.000000001Z"},
      {100, "2026-03-01T14:05:09.000000100Z"},
  };
  // The fraction is written in the fewest 3-digit groups that keep the value: 500000000 ns gives
  // .500, 123456000 gives .123456, and 1 needs all nine digits.
  for (const Case& c : cases) EXPECT_EQ(format_rfc3339_utc(at(2026, 3, 1, 14, 5, 9, c.nanos)), c.expected);
}

TEST(LocalTimestamp, WritesOffsetAsSignHoursColonMinutes) {
  const UtcTime t = at(2026, 3, 1, 13, 5, 9, 999999999);
  // The 999999999 ns are dropped, not rounded, so the seconds stay 09; an offset of 330 minutes
  // prints as +05:30.
  EXPECT_EQ(format_local_timestamp(t, 60), "2026-03-01 14:05:09 +01:00");
  EXPECT_EQ(format_local_timestamp(t, 0), "2026-03-01 13:05:09 +00:00");
  EXPECT_EQ(format_local_timestamp(t, -300), "2026-03-01 08:05:09 -05:00");
  EXPECT_EQ(format_local_timestamp(t, 330), "2026-03-01 18:35:09 +05:30");
  // An offset of 60 minutes moves 23:30 on 31 December into the next year.
  EXPECT_EQ(format_local_date(at(2026, 12, 31, 23, 30, 0), 60), "2027-01-01");
}

TEST(Rfc3339Parse, AcceptsSeparatorsAndOffsets) {
  const UtcTime expected = at(2026, 3, 1, 13, 5, 9, 120000000);
  // Lowercase t and z, a space separator, and +01:00 or -05:00 offsets all name the same instant;
  // for example, 14:05:09.12+01:00 is 13:05:09.12Z.
  for (const char* text : {"2026-03-01T13:05:09.12Z", "2026-03-01t13:05:09.120z", "2026-03-01 14:05:09.12+01:00",
                           "2026-03-01T08:05:09.120000000-05:00"}) {
    const auto parsed = parse_rfc3339(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, expected) << text;
  }
}

TEST(Rfc3339Parse, RejectsMalformedText) {
  for (const char* text : {"", "2026-03-01", "2026-03-01T13:05:09", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z",
                           "2026-03-01T24:00:00Z", "2026-03-01T13:05:09.Z", "2026-03-01T13:05:09.1234567890Z",
                           "2026-03-01T13:05:09+0100", "2026-03-01T13:05:09Zjunk", "2026-03-01X13:05:09Z"}) {
    // The cases, in order: empty text, date only, no time-zone designator, month 13, 30 February,
    // hour 24, an empty fraction, ten fraction digits, an offset without a colon, trailing text
    // and a bad separator.
    EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
  }
}

TEST(Rfc3339Parse, YearsOutsideTheInstantRangeAreValidTextButNoInstant) {
  for (const char* text :
       {"0000-01-01T00:00:00Z", "1677-12-31T23:59:59Z", "2262-01-01T00:00:00Z", "9999-12-31T23:59:60Z"}) {
    // The field parser even accepts second 60 and year 0000; only the conversion to an instant
    // refuses them.
    EXPECT_TRUE(parse_rfc3339_fields(text).has_value()) << text;
    EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
  }
  // The range check goes by the year as written, so 1678 text with a +01:00 offset is accepted
  // even though it lands in 1677 UTC, while 1677 written directly is not.
  EXPECT_EQ(parse_rfc3339("1678-01-01T00:00:00+01:00"), at(1677, 12, 31, 23, 0, 0));
  EXPECT_EQ(parse_rfc3339("2261-12-31T23:59:59-23:59"), at(2262, 1, 1, 23, 58, 59));
}

}  // namespace
}  // namespace brelmo
