// Frame size rules: which screens can be captured and how far a frame is scaled down.
#pragma once

#include <cstdint>

namespace brelmo {

// "FullScreen" asks for larger frames at a slower pace; every other profile name is Default.
enum class PreviewProfile { Default, FullScreen };

struct FrameSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// The box a frame of the profile must fit into: 1600 x 900 or 1280 x 720.
FrameSize largest_frame_size(PreviewProfile profile);

// Both sides between 1 and 32768 inclusive.
bool is_usable_screen_size(FrameSize screen);

// The screen scaled into the profile's box, keeping its aspect ratio and never enlarging it;
// each side rounded half away from zero and at least 1. An unusable screen gives 1 x 1.
FrameSize target_frame_size(FrameSize screen, PreviewProfile profile);

}  // namespace brelmo
