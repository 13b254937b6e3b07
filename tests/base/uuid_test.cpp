#include "base/uuid.h"

#include <gtest/gtest.h>

namespace brelmo {
namespace {

TEST(Uuid, ParsesEveryStandardTextFormAndFormatsLowercaseHyphenated) {
  const std::string canonical = "3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a10";
  for (const char* text : {"3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a10", "3F0C2A9E-5B1D-4C6E-9A7F-0D2E4B6C8A10",
                           "3f0c2a9e5b1d4c6e9a7f0d2e4b6c8a10", "{3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a10}",
                           "(3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a10)", "{3f0c2a9e5b1d4c6e9a7f0d2e4b6c8a10}",
                           "urn:uuid:3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a10"}) {
    const auto id = parse_uuid(text);
    ASSERT_TRUE(id.has_value()) << text;
    EXPECT_EQ(format_uuid(*id), canonical);
  }
}

TEST(Uuid, RejectsMalformedText) {
  for (const char* text : {"", "3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a1", "3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a10x",
                           "3f0c2a9e_5b1d-4c6e-9a7f-0d2e4b6c8a10", "{3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a10)",
                           "3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a1g", "3f0c2a9e5b1d-4c6e-9a7f-0d2e4b6c8a10xxxx"}) {
    EXPECT_FALSE(parse_uuid(text).has_value()) << text;
  }
}

TEST(Uuid, RandomIdsAreVersion4AndDistinct) {
  const auto a = new_random_uuid();
  const auto b = new_random_uuid();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(format_uuid(*a)[14], '4');
  EXPECT_NE(std::string("89ab").find(format_uuid(*a)[19]), std::string::npos);
}

}  // namespace
}  // namespace brelmo
