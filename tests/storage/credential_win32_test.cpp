/*
 * Checks HMAC-SHA256 against a set of known test vectors, and checks that the device credential
 * derived from a 32-byte key is a fixed value, repeats for the same key and changes for another
 * key.
 */
#include "storage/credential.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelmo {
namespace {

std::vector<std::uint8_t> repeated(std::uint8_t byte, std::size_t count) {
  return std::vector<std::uint8_t>(count, byte);
}
std::vector<std::uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Writes the first `count` bytes as lowercase hex, high nibble first, so 0xAB gives "ab". It stops
// early if the bytes run out.
std::string hex(const SecretBytes& bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < count && i < bytes.size(); ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

TEST(HmacSha256, MatchesTheRfc4231Vectors) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> data;
    const char* expected;  // case 5 is truncated to 128 bits
  };
  std::vector<std::uint8_t> counting_key;
  // Key bytes 1 through 25, for the fourth case.
  for (std::uint8_t i = 1; i <= 25; ++i) counting_key.push_back(i);
  const Case cases[] = {
      {"1", repeated(0x0b, 20), text_bytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", text_bytes("Jefe"), text_bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", repeated(0xaa, 20), repeated(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", counting_key, repeated(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"5", repeated(0x0c, 20), text_bytes("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {"6", repeated(0xaa, 131), text_bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7", repeated(0xaa, 131),
       text_bytes("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
                  "to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    const std::optional<SecretBytes> mac = hmac_sha256(c.key, c.data);
    ASSERT_TRUE(mac.has_value()) << c.what;
    // The MAC is always a full 32 bytes, even where the expected value is truncated.
    ASSERT_EQ(mac->size(), 32u) << c.what;
    const std::string expected = c.expected;
    // Comparing expected.size() / 2 bytes lets the truncated case check only its prefix: 32 hex
    // digits, that is 16 of the 32 bytes.
    EXPECT_EQ(hex(*mac, expected.size() / 2), expected) << "RFC 4231 test case " << c.what;
  }
}

// Builds the 32-byte key first, first+1, ..., first+31. With first 0 that is 00 to 1f; with first
// 1 every byte is one higher.
std::vector<std::uint8_t> counting_device_key(std::uint8_t first) {
  std::vector<std::uint8_t> key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

TEST(DeriveDeviceCredential, IsTheHmacOfTheFixedLabel) {
  // Computed independently (Python's hmac module) for the key 00 01 .. 1f and the label.
  const Result<SecretBytes, std::string> credential = derive_device_credential(counting_device_key(0));
  ASSERT_TRUE(credential.has_value());
  EXPECT_EQ(hex(*credential, 32), "8253e439b9777b605620a74f32a41c0ebec2ef19fe2b79fc077b3e09f1b22390");
}

// Two derivations from the same key must give identical bytes; a key that differs in every byte
// must give different bytes.
TEST(DeriveDeviceCredential, SameKeySameCredentialOtherKeyOtherCredential) {
  const Result<SecretBytes, std::string> first = derive_device_credential(counting_device_key(0));
  const Result<SecretBytes, std::string> again = derive_device_credential(counting_device_key(0));
  const Result<SecretBytes, std::string> other = derive_device_credential(counting_device_key(1));
  ASSERT_TRUE(first.has_value() && again.has_value() && other.has_value());
  EXPECT_EQ(*first, *again);
  EXPECT_FALSE(*first == *other);
}

}  // namespace
}  // namespace brelmo
