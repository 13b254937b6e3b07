// Feeds arbitrary bytes to the identity-file parser; the key steps stand in for DPAPI and CNG.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utf.h"
#include "storage/identity.h"
#include "storage/key_protection.h"

// The two steps replace the platform key calls. The first step takes only blobs of exactly
// kDeviceKeySize, and both steps copy the bytes unchanged, so any accepted key arrives intact.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brelmo;
  const DeviceKeySteps steps{[](std::span<const std::uint8_t> blob) -> Result<SecretBytes, std::string> {
                               if (blob.size() != kDeviceKeySize) return fail(std::string(kDeviceKeyLengthInvalid));
                               return SecretBytes(blob.data(), blob.size());
                             },
                             [](std::span<const std::uint8_t> key) -> Result<SecretBytes, std::string> {
                               return SecretBytes(key.data(), key.size());
                             }};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Byte order marks are stripped first, as they are for an identity read from a file.
  const Result<DeviceIdentity, std::string> identity = parse_stored_identity_with(strip_byte_order_marks(text), steps);
  // Checks the rule that a parsed identity always carries a credential of exactly kDeviceKeySize
  // bytes, and traps at once if it does not.
  if (identity && identity->device_credential.size() != kDeviceKeySize) __builtin_trap();
  return 0;
}
