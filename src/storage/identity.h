// The device's permanent identity: a random identifier and a DPAPI-protected random key in
// identity.json, handed on as the identifier and the credential derived from the key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"
#include "base/time.h"
#include "base/uuid.h"

namespace brelmo {

struct DeviceIdentity {
  Uuid device_id;
  SecretBytes device_credential;  // 32 bytes
};

// The checked content of identity.json, before the key is unprotected.
struct StoredIdentity {
  Uuid device_id;
  SecretBytes protected_key;  // the DPAPI blob
};

inline constexpr const char* kIdentityFileName = "identity.json";

inline constexpr const char* kIdentityReadFailed = "Nie można odczytać pliku tożsamości.";
inline constexpr const char* kRandomGeneratorFailed = "Błąd generatora kryptograficznego.";
inline constexpr const char* kIdentitySerializeFailed = "Błąd zapisu tożsamości.";
inline constexpr const char* kIdentitySaveFailed = "Nie można zapisać tożsamości.";
inline constexpr const char* kIdentityDamaged = "Uszkodzony plik tożsamości; nie zastąpiono go nowym.";
inline constexpr const char* kIdentityInvalid = "Nieprawidłowa tożsamość Agenta.";
inline constexpr const char* kProtectedKeyInvalid = "Nieprawidłowy klucz DPAPI.";

// Reads identity.json from the data directory, or creates it when it is missing. An existing
// file is never changed, whatever is wrong with it. Windows only.
Result<DeviceIdentity, std::string> load_or_create_identity(const std::filesystem::path& data_directory);

// Creates a new identity and moves it into place without replacing; when another process got
// there first, its identity is adopted. Called when identity.json is missing. Windows only.
Result<DeviceIdentity, std::string> create_identity(const std::filesystem::path& data_directory);

// Checks the text of identity.json, unprotects the key and derives the credential.
// Windows only; the portable parse_stored_identity_with does the work.
Result<DeviceIdentity, std::string> parse_stored_identity(std::string_view text);

// The two steps of parsing that need the operating system (DPAPI and CNG).
struct DeviceKeySteps {
  std::function<Result<SecretBytes, std::string>(std::span<const std::uint8_t> blob)> unprotect;
  std::function<Result<SecretBytes, std::string>(std::span<const std::uint8_t> key)> derive_credential;
};

Result<DeviceIdentity, std::string> parse_stored_identity_with(std::string_view text, const DeviceKeySteps& steps);

// The checks up to the DPAPI step: JSON shape, version, identifier, creation time and the
// canonical Base64 of the protected key.
Result<StoredIdentity, std::string> read_stored_identity(std::string_view text);

// The six-line file: two-space indent, members in their fixed order, no final line feed.
Result<std::string, std::string> serialize_stored_identity(const StoredIdentity& identity, UtcTime created_at);

// RFC 3339 with 0, 3, 6 or 9 fraction digits and the zero offset written "+00:00".
std::string format_created_at(UtcTime created_at);

}  // namespace brelmo
