/*
 * Reads the local UTC offset in minutes from localtime_r's tm_gmtoff, using the instant's whole
 * second; a failed conversion gives 0.
 */
#include <time.h>

#include "base/time.h"

namespace brelmo {

int local_offset_minutes(UtcTime t) {
  const time_t seconds = static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff / 60);
}

}  // namespace brelmo
