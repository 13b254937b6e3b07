#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelmo {

// A UUID in its RFC 4122 byte order (as written in text, most significant first).
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// Lowercase hexadecimal 8-4-4-4-12 with hyphens (36 characters).
std::string format_uuid(const Uuid& id);

// Accepts the standard text forms: 32 hex digits, hyphenated 8-4-4-4-12, either of those
// in braces or parentheses, and "urn:uuid:" followed by the hyphenated form. Hex digits
// of either case.
std::optional<Uuid> parse_uuid(std::string_view text);

// Turns 16 random bytes into a version 4, RFC 4122 variant UUID.
Uuid uuid_v4_from_bytes(std::array<std::uint8_t, 16> random);

// A fresh random version 4 UUID; nullopt when the system generator fails.
std::optional<Uuid> new_random_uuid();

}  // namespace brelmo
