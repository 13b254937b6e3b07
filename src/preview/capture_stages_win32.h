// The steps of capture_frame one by one, for capture_frame itself and for the benchmark that
// times each of them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/handle_win32.h"
#include "preview/capture.h"

namespace brelmo {

// Everything one capture creates. The members are destroyed in reverse order, which is the
// order GDI wants them released in: both previous objects selected back, then the bitmaps
// deleted, then the memory DCs, and the screen DC released last.
struct CaptureSurfaces {
  FrameSize source;
  FrameSize target;
  std::optional<WindowDc> screen;
  UniqueMemoryDc source_dc;
  UniqueMemoryDc target_dc;
  UniqueBitmap source_bitmap;
  UniqueBitmap target_bitmap;
  std::optional<ScopedSelect> source_selection;
  std::optional<ScopedSelect> target_selection;
};

// The format every frame's pixels are read and written in: 32-bit BGRX rows from the top down.
BITMAPINFO top_down_bgrx_info(FrameSize size);

// The primary monitor's size; its top-left corner is the screen origin.
FrameSize primary_screen_size();

// Screen DC, two memory DCs and two bitmaps, each bitmap selected into its DC. On failure what
// was created stays in `surfaces` and goes with it.
std::optional<CaptureFailure> open_capture_surfaces(CaptureSurfaces& surfaces, FrameSize source, FrameSize target);

bool copy_screen(const CaptureSurfaces& surfaces);

// Draws the cursor at its hot spot into `dc`, whose origin is the screen origin. False when
// there is no visible cursor or it cannot be drawn, which only leaves it out of the frame.
bool draw_cursor(HDC dc);

bool scale_frame(const CaptureSurfaces& surfaces);

// Deselects the target bitmap (GetDIBits must not read a selected bitmap) and reads it as
// top-down 32-bit BGRX rows. nullopt when not every row could be read.
std::optional<std::vector<std::uint8_t>> read_back(CaptureSurfaces& surfaces);

}  // namespace brelmo
