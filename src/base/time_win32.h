// Windows-only time sources.
#pragma once

#include "base/time.h"

namespace brelmo {

// GetSystemTimePreciseAsFileTime: sub-microsecond, where the standard clock may step in
// whole scheduler ticks.
UtcTime precise_utc_now();

}  // namespace brelmo
