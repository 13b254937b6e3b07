#include "base/utf.h"

#include <gtest/gtest.h>

namespace brelmo {
namespace {

TEST(Utf16ToUtf8, ConvertsPairsAndReplacesUnpairedSurrogates) {
  struct Case {
    std::u16string input;
    std::string expected;
  };
  const Case cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"Za\u017C\u00F3\u0142\u0107", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string{u'a', char16_t(0xD800), u'b'},
       "a\xEF\xBF\xBD"
       "b"},
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::u16string{char16_t(0xD83D)}, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf16_to_utf8(c.input), c.expected);
}

TEST(Utf8ToUtf16, RoundTripsAndReplacesMalformedBytes) {
  // clang-format off
  EXPECT_EQ(utf8_to_utf16("Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 \xF0\x9F\x98\x80"), u"Za\u017C\u00F3\u0142\u0107 \U0001F600");
  EXPECT_EQ(utf8_to_utf16("a\xC0\xAF" "b"), u"a\uFFFD\uFFFDb");  // overlong
  // clang-format on
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  EXPECT_EQ(utf8_to_utf16("\xE2\x82"), u"\uFFFD\uFFFD");            // truncated
}

TEST(Utf8Validation, RejectsEveryMalformedForm) {
  EXPECT_TRUE(is_valid_utf8("plain \xC4\x85 \xF4\x8F\xBF\xBF"));
  for (const char* bad : {"\x80", "\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "\xE0\x80\xAF"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

TEST(TruncateScalars, CountsScalarValuesNotBytes) {
  EXPECT_EQ(truncate_scalars("\xC5\xBC\xC3\xB3\xC5\x82w", 3), "\xC5\xBC\xC3\xB3\xC5\x82");
  EXPECT_EQ(truncate_scalars("abc", 5), "abc");
  EXPECT_EQ(truncate_scalars("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(truncate_scalars("abc", 0), "");
}

}  // namespace
}  // namespace brelmo
