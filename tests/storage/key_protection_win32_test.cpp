/*
 * Checks protect_device_key and unprotect_device_key against DPAPI directly. A round trip returns
 * the key, and the blob carries its description and opens without extra entropy. Damaged blobs,
 * and blobs holding a key of the wrong size, are refused with distinct messages.
 */
#include "storage/key_protection.h"

#include <windows.h>
#include <dpapi.h>

#include <gtest/gtest.h>

#include <vector>

#include "base/random.h"

namespace brelmo {
namespace {

std::vector<std::uint8_t> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  EXPECT_TRUE(fill_random(bytes));
  return bytes;
}

TEST(KeyProtection, RoundTripReturnsTheSameKey) {
  const std::vector<std::uint8_t> key = random_bytes(kDeviceKeySize);
  const Result<SecretBytes, std::string> blob = protect_device_key(key);
  ASSERT_TRUE(blob.has_value());
  // The blob is larger than the key because DPAPI adds its own header and integrity data.
  EXPECT_GT(blob->size(), key.size());
  const Result<SecretBytes, std::string> back = unprotect_device_key(blob->span());
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(std::vector<std::uint8_t>(back->span().begin(), back->span().end()), key);
}

TEST(KeyProtection, BlobCarriesTheDescriptionAndNeedsNoEntropy) {
  const Result<SecretBytes, std::string> blob = protect_device_key(random_bytes(kDeviceKeySize));
  ASSERT_TRUE(blob.has_value());
  // DATA_BLOB takes a non-const pointer, but CryptUnprotectData only reads its input.
  DATA_BLOB input{static_cast<DWORD>(blob->size()), const_cast<BYTE*>(blob->data())};
  DATA_BLOB output{};
  LPWSTR description = nullptr;
  // Passing null for the entropy argument and still succeeding shows the blob was made without
  // entropy.
  ASSERT_TRUE(CryptUnprotectData(&input, &description, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output));
  EXPECT_STREQ(description, L"Brelmo.Agent DeviceKey");
  EXPECT_EQ(output.cbData, kDeviceKeySize);
  // The plaintext is wiped before its buffer is freed; DPAPI hands back both the output and the
  // description for release with LocalFree.
  SecureZeroMemory(output.pbData, output.cbData);
  LocalFree(output.pbData);
  LocalFree(description);
}

TEST(KeyProtection, DamagedBlobsAndWrongLengthsAreRefused) {
  const Result<SecretBytes, std::string> good = protect_device_key(random_bytes(kDeviceKeySize));
  ASSERT_TRUE(good.has_value());
  SecretBytes tampered = good->clone();
  // Flipping a single bit near the end breaks the blob's integrity check.
  tampered[tampered.size() - 10] ^= 0x01;
  SecretBytes cut = good->clone();
  cut.resize(cut.size() - 1);
  const Result<SecretBytes, std::string> short_key = protect_device_key(random_bytes(16));
  const Result<SecretBytes, std::string> long_key = protect_device_key(random_bytes(33));
  ASSERT_TRUE(short_key.has_value() && long_key.has_value());

  struct Case {
    const char* what;
    const SecretBytes* blob;
    const char* expected;
  };
  const SecretBytes empty;
  // 198 bytes of one repeated value, which DPAPI cannot open as a blob.
  const SecretBytes garbage(std::vector<std::uint8_t>(198, 0x5a).data(), 198);
  // The last two blobs open fine; only the length of what comes out differs from kDeviceKeySize,
  // and that gets its own message.
  const Case cases[] = {
      {"tampered", &tampered, kDpapiFailed},
      {"cut short", &cut, kDpapiFailed},
      {"empty", &empty, kDpapiFailed},
      {"not a blob", &garbage, kDpapiFailed},
      {"16-byte key", &*short_key, kDeviceKeyLengthInvalid},
      {"33-byte key", &*long_key, kDeviceKeyLengthInvalid},
  };
  for (const Case& c : cases) {
    const Result<SecretBytes, std::string> key = unprotect_device_key(c.blob->span());
    ASSERT_FALSE(key.has_value()) << c.what;
    EXPECT_EQ(key.error(), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace brelmo
