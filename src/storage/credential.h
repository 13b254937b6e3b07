// The device credential: what the server sees instead of the device key.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"

namespace brelmo {

// Ties this use of the device key to agent authentication, version 1. Changing a single
// byte changes every device's credential, so it stays as it is for the product's lifetime.
inline constexpr std::string_view kDeviceCredentialLabel = "Brelmo.Agent.DeviceCredential.Login.v1";

static_assert(kDeviceCredentialLabel.size() == 38);
static_assert(std::ranges::none_of(kDeviceCredentialLabel,
                                   [](char c) { return static_cast<unsigned char>(c) > 0x7F; }));

inline constexpr const char* kCredentialFailed = "Nie można wyznaczyć poświadczenia urządzenia.";

// HMAC-SHA-256 through the system's CNG provider; nullopt when CNG fails. Windows only.
std::optional<SecretBytes> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// HMAC-SHA-256 of the label under the 32-byte device key. A CNG failure is reported rather
// than turned into a credential the server would refuse. Windows only.
Result<SecretBytes, std::string> derive_device_credential(std::span<const std::uint8_t> device_key);

}  // namespace brelmo
