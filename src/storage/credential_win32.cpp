/*
 * Computes HMAC-SHA-256 through CNG and uses it to turn the device key into the login credential.
 * hmac_sha256 works in a fixed order: open an HMAC-flagged SHA-256 provider, ask how large a hash
 * object must be, create the keyed hash in a buffer of that size, feed the data, then finish into
 * 32 bytes. Every CNG failure returns nullopt, and the RAII handles release whatever was opened
 * before it. derive_device_credential hashes the fixed label under the key and turns a failure
 * into kCredentialFailed.
 */
#include <windows.h>
#include <bcrypt.h>

#include <limits>

#include "base/handle_win32.h"
#include "storage/credential.h"

namespace brelmo {
namespace {

// BCryptCloseAlgorithmProvider takes a flags argument as well, so this one-argument wrapper gives
// it the deleter shape UniqueHandle needs; BCryptDestroyHash already has it.
void close_algorithm_provider(BCRYPT_ALG_HANDLE h) noexcept { BCryptCloseAlgorithmProvider(h, 0); }
using UniqueAlgorithmProvider = UniqueHandle<BCRYPT_ALG_HANDLE, &close_algorithm_provider>;
using UniqueHash = UniqueHandle<BCRYPT_HASH_HANDLE, &BCryptDestroyHash>;

// The SHA-256 digest length, which BCryptFinishHash needs as its exact output size.
constexpr ULONG kSha256Size = 32;

// CNG takes ULONG lengths, so a larger size_t would be cut short by the later casts; such inputs
// are refused before anything is opened.
bool fits_ulong(std::size_t size) { return size <= std::numeric_limits<ULONG>::max(); }

// The API takes non-const pointers but only reads the key and the data.
PUCHAR input_bytes(std::span<const std::uint8_t> bytes) { return const_cast<PUCHAR>(bytes.data()); }

}  // namespace

std::optional<SecretBytes> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  if (!fits_ulong(key.size()) || !fits_ulong(data.size())) return std::nullopt;

  BCRYPT_ALG_HANDLE raw_algorithm = nullptr;
  if (!BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&raw_algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
    return std::nullopt;
  }
  const UniqueAlgorithmProvider algorithm(raw_algorithm);

  // The hash object holds the keyed pads, so it lives in a buffer of ours that is zeroed on
  // release; it is declared before the hash handle so that it outlives it.
  DWORD object_size = 0;
  ULONG property_size = 0;
  // Only object_size is used afterwards; property_size just receives the number of bytes written.
  if (!BCRYPT_SUCCESS(BCryptGetProperty(algorithm.get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&object_size),
                                        sizeof object_size, &property_size, 0))) {
    return std::nullopt;
  }
  SecretBytes hash_object(object_size);

  BCRYPT_HASH_HANDLE raw_hash = nullptr;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm.get(), &raw_hash, hash_object.data(), object_size, input_bytes(key),
                                       static_cast<ULONG>(key.size()), 0))) {
    return std::nullopt;
  }
  const UniqueHash hash(raw_hash);

  if (!BCRYPT_SUCCESS(BCryptHashData(hash.get(), input_bytes(data), static_cast<ULONG>(data.size()), 0))) {
    return std::nullopt;
  }
  SecretBytes mac(kSha256Size);
  if (!BCRYPT_SUCCESS(BCryptFinishHash(hash.get(), mac.data(), kSha256Size, 0))) return std::nullopt;
  return mac;
}

Result<SecretBytes, std::string> derive_device_credential(std::span<const std::uint8_t> device_key) {
  // The label's characters are used as raw bytes, 38 of them with no terminator, so the bytes that
  // are hashed depend only on the constant.
  const std::span<const std::uint8_t> label(reinterpret_cast<const std::uint8_t*>(kDeviceCredentialLabel.data()),
                                            kDeviceCredentialLabel.size());
  std::optional<SecretBytes> credential = hmac_sha256(device_key, label);
  if (!credential) return fail(std::string(kCredentialFailed));
  return std::move(*credential);
}

}  // namespace brelmo
