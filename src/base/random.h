#pragma once

#include <cstdint>
#include <span>

namespace brelmo {

// Fills the buffer from the operating system's cryptographic generator
// (BCryptGenRandom on Windows). Returns false when the generator fails.
bool fill_random(std::span<std::uint8_t> out);

}  // namespace brelmo
