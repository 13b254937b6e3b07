#include "base/unicode.h"

#include <gtest/gtest.h>

#include "base/unicode_tables.h"
#include "base/utf.h"

namespace brelmo {
namespace {

TEST(UnicodeLowercase, UsesFullMappingsAndFinalSigma) {
  struct Case {
    std::u32string input;
    std::u32string expected;
  };
  const Case cases[] = {
      {U"", U""},
      {U"ABC xyz 123", U"abc xyz 123"},
      {U"ZAŻÓŁĆ GĘŚLĄ JAŹŃ", U"zażółć gęślą jaźń"},
      {U"\u0130", U"i\u0307"},  // Turkish dotted capital I expands to two code points
      {U"\u0130STANBUL", U"i\u0307stanbul"},
      {U"I\u0131", U"i\u0131"},          // dotless small i stays
      {U"STRA\u1E9EE", U"stra\u00DFe"},  // capital sharp s
      {U"stra\u00DFe", U"stra\u00DFe"},
      {U"\u01C4\u01C5", U"\u01C6\u01C6"},                          // DŽ digraphs
      {U"\u0100\u0101\u0102\u0104", U"\u0101\u0101\u0103\u0105"},  // alternating pairs
      {U"\u2126\u212A\u212B", U"\u03C9k\u00E5"},                   // ohm, Kelvin and angstrom signs
      {U"\u216B", U"\u217B"},                                      // roman numeral twelve
      {U"\U00010400", U"\U00010428"},                              // Deseret, outside the BMP
      {U"\u0410\u042F", U"\u0430\u044F"},
      // Capital sigma: final at the end of a word, medial elsewhere.
      {U"\u039F\u0394\u039F\u03A3", U"\u03BF\u03B4\u03BF\u03C2"},
      {U"\u039F\u0394\u039F\u03A3 \u0391", U"\u03BF\u03B4\u03BF\u03C2 \u03B1"},
      {U"\u0391\u03A3\u0391", U"\u03B1\u03C3\u03B1"},
      {U"\u03A3", U"\u03C3"},                // no cased letter before it
      {U"\u0391\u03A3'", U"\u03B1\u03C2'"},  // apostrophe is case-ignorable
      {U"\u0391'\u03A3\u0391", U"\u03B1'\u03C3\u03B1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_lower_full(c.input), c.expected) << utf32_to_utf8(c.input);
  }
}

TEST(UnicodeLowercase, Utf8FormMatchesAndReplacesInvalidBytes) {
  EXPECT_EQ(to_lower_full(std::string_view("\xC4\xB0Z")), "i\xCC\x87z");
  EXPECT_EQ(to_lower_full(std::string_view("A\xFF")), "a\xEF\xBF\xBD");
}

TEST(UnicodeProperties, MatchTheCharacterDatabase) {
  struct Case {
    char32_t c;
    bool upper;
    bool lower;
    bool white;
  };
  const Case cases[] = {
      {U'A', true, false, false},    {U'z', false, true, false},    {U'5', false, false, false},
      {U'_', false, false, false},   {0x0141, true, false, false},  {0x0142, false, true, false},
      {0x00DF, false, true, false},  {0x1E9E, true, false, false},  {0x0130, true, false, false},
      {0x00AA, false, true, false},   // feminine ordinal: Other_Lowercase
      {0x2160, true, false, false},   // roman numeral one: Other_Uppercase
      {0x01C5, false, false, false},  // titlecase digraph is neither
      {0x4E2D, false, false, false}, {0x1D400, true, false, false}, {U' ', false, false, true},
      {U'\t', false, false, true},   {0x0085, false, false, true},  {0x00A0, false, false, true},
      {0x1680, false, false, true},  {0x2000, false, false, true},  {0x200A, false, false, true},
      {0x200B, false, false, false}, {0x2028, false, false, true},  {0x2029, false, false, true},
      {0x202F, false, false, true},  {0x205F, false, false, true},  {0x3000, false, false, true},
      {0xFEFF, false, false, false}, {0x180E, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_uppercase(c.c), c.upper) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(is_lowercase(c.c), c.lower) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(is_white_space(c.c), c.white) << std::hex << static_cast<unsigned>(c.c);
  }
}

TEST(UnicodeFolding, FoldsOnlyToAsciiLettersBySimpleCaseFolding) {
  struct Case {
    char32_t input;
    char32_t expected;
  };
  const Case cases[] = {
      {U'S', U's'},     {U's', U's'},     {0x017F, U's'},   {0x212A, U'k'}, {U'4', U'4'},
      {0x0130, 0x0130}, {0x0131, 0x0131}, {0x00C5, 0x00C5}, {U'-', U'-'},
  };
  for (const Case& c : cases) EXPECT_EQ(fold_to_ascii_letter(c.input), c.expected) << static_cast<unsigned>(c.input);
}

// Lookups bisect, so an unsorted or overlapping table would silently answer wrongly.
TEST(UnicodeTables, AreSortedWithoutOverlaps) {
  using namespace unicode_data;
  const std::pair<const ScalarRange*, std::size_t> tables[] = {
      {kUppercase, kUppercaseCount},         {kLowercase, kLowercaseCount},   {kCased, kCasedCount},
      {kCaseIgnorable, kCaseIgnorableCount}, {kWhiteSpace, kWhiteSpaceCount},
  };
  for (const auto& [ranges, count] : tables) {
    ASSERT_GT(count, 0u);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_LE(ranges[i].first, ranges[i].last);
      if (i > 0) {
        EXPECT_LT(ranges[i - 1].last, ranges[i].first);
      }
    }
  }
  for (std::size_t i = 1; i < kLowercaseRunsCount; ++i) {
    const LowercaseRun& previous = kLowercaseRuns[i - 1];
    EXPECT_LT(previous.first + (previous.count - 1u) * previous.stride, kLowercaseRuns[i].first);
  }
}

TEST(Utf32Conversion, RoundTripsAndReplacesMalformedBytes) {
  EXPECT_EQ(utf8_to_utf32("Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 \xF0\x9F\x98\x80"),
            U"Za\u017C\u00F3\u0142\u0107 \U0001F600");
  EXPECT_EQ(utf8_to_utf32("a\xC0\xAF"), U"a\uFFFD\uFFFD");
  EXPECT_EQ(utf32_to_utf8(U"\u0142\U0001F600"), "\xC5\x82\xF0\x9F\x98\x80");
  EXPECT_EQ(utf32_to_utf8(std::u32string{char32_t(0xD800), char32_t(0x110000)}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace brelmo
