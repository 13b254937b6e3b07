#include "preview/frame_geometry.h"

#include <algorithm>
#include <cmath>

namespace brelmo {

namespace {

constexpr std::int32_t kLargestScreenSide = 32768;

std::int32_t scaled_side(std::int32_t side, double scale) {
  const double rounded = std::round(static_cast<double>(side) * scale);
  if (!(rounded >= 2.0)) return 1;  // also catches NaN
  return static_cast<std::int32_t>(rounded);
}

}  // namespace

FrameSize largest_frame_size(PreviewProfile profile) {
  return profile == PreviewProfile::FullScreen ? FrameSize{1600, 900} : FrameSize{1280, 720};
}

bool is_usable_screen_size(FrameSize screen) {
  return screen.width >= 1 && screen.width <= kLargestScreenSide && screen.height >= 1 &&
         screen.height <= kLargestScreenSide;
}

FrameSize target_frame_size(FrameSize screen, PreviewProfile profile) {
  if (!is_usable_screen_size(screen)) return {1, 1};
  const FrameSize box = largest_frame_size(profile);
  const double scale =
      std::min({1.0, static_cast<double>(box.width) / screen.width, static_cast<double>(box.height) / screen.height});
  return {scaled_side(screen.width, scale), scaled_side(screen.height, scale)};
}

}  // namespace brelmo
