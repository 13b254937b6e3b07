#include <windows.h>
#include <dpapi.h>

#include "base/secure_zero.h"
#include "storage/key_protection.h"

namespace brelmo {
namespace {

constexpr wchar_t kKeyDescription[] = L"Brelmo.Agent DeviceKey";

// The system-allocated output of CryptProtectData/CryptUnprotectData; it holds the key or its
// blob, so it is zeroed before it goes back to LocalFree, on every path.
class DpapiOutput {
 public:
  DpapiOutput() = default;
  DpapiOutput(const DpapiOutput&) = delete;
  DpapiOutput& operator=(const DpapiOutput&) = delete;
  ~DpapiOutput() {
    if (blob_.pbData == nullptr) return;
    secure_zero(blob_.pbData, blob_.cbData);
    LocalFree(blob_.pbData);
  }

  DATA_BLOB* receive() { return &blob_; }
  std::size_t size() const { return blob_.cbData; }
  SecretBytes copy() const { return SecretBytes(blob_.pbData, blob_.cbData); }

 private:
  DATA_BLOB blob_{};
};

bool fits_dword(std::span<const std::uint8_t> bytes) { return bytes.size() <= MAXDWORD; }

DATA_BLOB input_blob(std::span<const std::uint8_t> bytes) {
  // The API takes a non-const pointer but only reads the input.
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
}

}  // namespace

Result<SecretBytes, std::string> protect_device_key(std::span<const std::uint8_t> key) {
  if (!fits_dword(key)) return fail(std::string(kDpapiFailed));
  DATA_BLOB input = input_blob(key);
  DpapiOutput output;
  if (!CryptProtectData(&input, kKeyDescription, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        output.receive())) {
    return fail(std::string(kDpapiFailed));
  }
  return output.copy();
}

Result<SecretBytes, std::string> unprotect_device_key(std::span<const std::uint8_t> blob) {
  if (!fits_dword(blob)) return fail(std::string(kDpapiFailed));
  DATA_BLOB input = input_blob(blob);
  DpapiOutput output;
  if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, output.receive())) {
    return fail(std::string(kDpapiFailed));
  }
  if (output.size() != kDeviceKeySize) return fail(std::string(kDeviceKeyLengthInvalid));
  return output.copy();
}

}  // namespace brelmo
