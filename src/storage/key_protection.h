// The device key is kept on disk only as a DPAPI blob bound to the current Windows account.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"
#include "base/secret.h"

namespace brelmo {

inline constexpr std::size_t kDeviceKeySize = 32;

inline constexpr const char* kDpapiFailed = "Nie można odczytać lub zabezpieczyć tożsamości DPAPI tego konta Windows.";
inline constexpr const char* kDeviceKeyLengthInvalid = "Nieprawidłowa długość klucza DPAPI.";

// CryptProtectData for the current user, never prompting. Windows only.
Result<SecretBytes, std::string> protect_device_key(std::span<const std::uint8_t> key);

// CryptUnprotectData, never prompting; anything but exactly 32 plain bytes is refused.
// Windows only.
Result<SecretBytes, std::string> unprotect_device_key(std::span<const std::uint8_t> blob);

}  // namespace brelmo
