#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "base/random.h"

namespace brelmo {

bool fill_random(std::span<std::uint8_t> out) {
  if (out.empty()) return true;
  // Large requests are split: the length parameter is a ULONG.
  std::size_t done = 0;
  while (done < out.size()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
    if (BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
      return false;
    }
    done += chunk;
  }
  return true;
}

}  // namespace brelmo
