#include "base/utf_win32.h"

#include <gtest/gtest.h>

namespace brelmo {
namespace {

TEST(WideText, RoundTripsThroughUtf16) {
  struct Case {
    const char* utf8;
    const wchar_t* wide;
  };
  const Case cases[] = {{"", L""}, {"Użytkownik", L"U\u017Cytkownik"}, {"\xF0\x9F\x98\x80", L"\U0001F600"}};
  for (const Case& c : cases) {
    EXPECT_EQ(to_wide(c.utf8), c.wide);
    EXPECT_EQ(to_utf8(c.wide), c.utf8);
  }
  // Invalid input becomes U+FFFD either way.
  EXPECT_EQ(to_wide("\xFF"), L"\uFFFD");
  EXPECT_EQ(to_utf8(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace brelmo
