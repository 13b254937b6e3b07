/*
 * Zeroes memory through a platform call the optimiser keeps, SecureZeroMemory or explicit_bzero;
 * null or empty input does nothing.
 */
#include "base/secure_zero.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <string.h>
#endif

namespace brelmo {

void secure_zero(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
#if defined(_WIN32)
  SecureZeroMemory(data, size);
#else
  explicit_bzero(data, size);
#endif
}

}  // namespace brelmo
