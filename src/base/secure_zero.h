#pragma once

#include <cstddef>

namespace brelmo {

// Zeroes memory in a way the optimiser may not remove (secrets before release).
void secure_zero(void* data, std::size_t size) noexcept;

}  // namespace brelmo
