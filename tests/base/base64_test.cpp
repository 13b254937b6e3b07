#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace brelmo {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Vector {
  std::string_view plain;
  std::string_view encoded;
};

// RFC 4648 section 10, plus the two characters that differ between alphabets.
constexpr Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xFB\xFF", "+/8="},
};

TEST(Base64, EncodesRfcVectors) {
  for (const Vector& v : kVectors) {
    EXPECT_EQ(base64_encode(bytes_of(v.plain)), v.encoded) << v.plain;
    EXPECT_EQ(base64_encode_secret(bytes_of(v.plain)).view(), v.encoded) << v.plain;
  }
}

TEST(Base64, DecodesRfcVectors) {
  for (const Vector& v : kVectors) {
    const auto plain = bytes_of(v.plain);
    const auto decoded = base64_decode(v.encoded);
    ASSERT_TRUE(decoded.has_value()) << v.encoded;
    EXPECT_EQ(*decoded, std::vector<std::uint8_t>(plain.begin(), plain.end()));
    const auto secret = base64_decode_secret(v.encoded);
    ASSERT_TRUE(secret.has_value()) << v.encoded;
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), secret->span().begin(), secret->span().end()));
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryTailLength) {
  std::vector<std::uint8_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(255 - i);
  for (std::size_t length : {253u, 254u, 255u, 256u}) {
    const std::vector<std::uint8_t> input(all.begin(), all.begin() + length);
    const auto decoded = base64_decode(base64_encode(input));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, input);
  }
}

TEST(Base64, RejectsNonCanonicalText) {
  using namespace std::string_view_literals;
  constexpr std::string_view kRejected[] = {
      "Zg"sv,              // length not a multiple of four
      "Zg="sv,             // padding short
      "Zm9vY"sv,           // dangling symbol
      "Zg==Zg=="sv,        // padding in the middle
      "Z==="sv,            // three padding characters
      "===="sv,            // padding only
      "Zm=v"sv,            // "=" before a symbol
      "Zm9v\n"sv,          // line feed
      "Zm9 v"sv,           // space inside
      " Zm9v"sv,           // leading space
      "Zm9v===="sv,        // a whole group of padding
      "Zm9-"sv,            // URL-safe alphabet
      "Zm9_"sv,            // URL-safe alphabet
      "Zh=="sv,            // unused bits set after one byte
      "Zm9="sv,            // unused bits set after two bytes
      "Zg\0="sv,           // NUL is outside the alphabet
      "Zm9v\xC3\xA9=="sv,  // non-ASCII
  };
  for (std::string_view text : kRejected) {
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
    EXPECT_FALSE(base64_decode_secret(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace brelmo
