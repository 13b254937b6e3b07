/*
 * Fills the buffer with getrandom, looping because one call may return fewer bytes; zero or an
 * error returns false.
 */
#include <sys/random.h>

#include "base/random.h"

namespace brelmo {

bool fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace brelmo
