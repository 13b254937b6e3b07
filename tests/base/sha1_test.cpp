/*
 * Checks sha1 against published digests for short text, a million-byte input, lengths around the
 * 64-byte block and binary bytes, comparing each digest as lowercase hex.
 */
#include "base/sha1.h"

#include <gtest/gtest.h>

#include <string>

namespace brelmo {
namespace {

std::string hex(const Sha1Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : digest) {
    // The high nibble comes first, so a byte 0xA9 becomes "a9".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

TEST(Sha1, MatchesPublishedVectors) {
  struct Case {
    std::string input;
    std::string_view digest;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // The failure message prints the input's size, not the input, so the million-byte case stays
  // readable.
  for (const Case& c : cases) EXPECT_EQ(hex(sha1(c.input)), c.digest) << c.input.size();
}

// Lengths around the block boundary decide whether padding needs one or two extra blocks.
TEST(Sha1, PadsCorrectlyAroundTheBlockBoundary) {
  struct Case {
    std::size_t length;
    std::string_view digest;
  };
  // Padding adds one 0x80 byte and an 8-byte length: 55 + 1 + 8 = 64 fits in one block, while 56
  // needs a second; 63, 64 and 65 test the edges of a full block.
  const Case cases[] = {
      {55, "c1c8bbdc22796e28c0e15163d20899b65621d65a"}, {56, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {63, "03f09f5b158a7a8cdad920bddc29b81c18a551f5"}, {64, "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {65, "11655326c708d70319be2610e8a57d9a5b959d3b"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(sha1(std::string(c.length, 'a'))), c.digest) << c.length;
}

TEST(Sha1, HashesBinaryInput) {
  std::vector<std::uint8_t> data;
  // 768 bytes, each value 0 to 255 three times, including zero and high bytes that text inputs
  // never contain.
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 256; ++i) data.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(hex(sha1(data)), "ac2a264c8ec1f4232a40854e8239bc3a697ab1d2");
}

}  // namespace
}  // namespace brelmo
