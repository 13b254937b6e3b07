#include "runtime/http_client.h"

#include <gtest/gtest.h>

namespace brelmo {
namespace {

TEST(HeaderValue, OnlyVisibleAsciiSpacesAndTabsPass) {
  struct Case {
    std::string_view value;
    bool acceptable;
  };
  const Case cases[] = {
      {"", true},
      {"Bearer abc.DEF-123_~+/=", true},
      {"a b\tc", true},
      {"abc\r\nX-Injected: 1", false},
      {"abc\n", false},
      {std::string_view("a\0b", 3), false},
      {"a\x7f", false},
      {"\x1b[31m", false},
      {"żółw", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_acceptable_header_value(c.value), c.acceptable) << c.value;
}

}  // namespace
}  // namespace brelmo
