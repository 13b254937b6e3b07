// Base64 with the standard alphabet and "=" padding (RFC 4648 section 4).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"

namespace brelmo {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// For credentials: the text never lives outside a zeroing buffer.
SecretText base64_encode_secret(std::span<const std::uint8_t> bytes);

// Accepts only the canonical padded form: a length that is a multiple of four, "=" only as
// the last one or two characters, nothing outside the alphabet (no whitespace) and zero
// unused bits in the last symbol. Anything else gives nullopt.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

std::optional<SecretBytes> base64_decode_secret(std::string_view text);

}  // namespace brelmo
