#include "preview/capture.h"

#include <windows.h>

#include "preview/capture_stages_win32.h"

namespace brelmo {

FrameSize primary_screen_size() { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

std::optional<CaptureFailure> open_capture_surfaces(CaptureSurfaces& surfaces, FrameSize source, FrameSize target) {
  surfaces.source = source;
  surfaces.target = target;
  surfaces.screen.emplace(nullptr);
  if (!*surfaces.screen) return CaptureFailure::NoScreenContext;
  const HDC screen = surfaces.screen->get();
  surfaces.source_dc.reset(CreateCompatibleDC(screen));
  surfaces.target_dc.reset(CreateCompatibleDC(screen));
  surfaces.source_bitmap.reset(CreateCompatibleBitmap(screen, source.width, source.height));
  surfaces.target_bitmap.reset(CreateCompatibleBitmap(screen, target.width, target.height));
  if (!surfaces.source_dc || !surfaces.target_dc || !surfaces.source_bitmap || !surfaces.target_bitmap) {
    return CaptureFailure::FrameObjectsUnavailable;
  }
  surfaces.source_selection.emplace(surfaces.source_dc.get(), surfaces.source_bitmap.get());
  surfaces.target_selection.emplace(surfaces.target_dc.get(), surfaces.target_bitmap.get());
  // Drawing into a DC whose bitmap did not go in would quietly give a blank frame.
  if (!surfaces.source_selection->ok() || !surfaces.target_selection->ok()) {
    return CaptureFailure::FrameObjectsUnavailable;
  }
  return std::nullopt;
}

bool copy_screen(const CaptureSurfaces& surfaces) {
  // CAPTUREBLT brings in layered windows too.
  return BitBlt(surfaces.source_dc.get(), 0, 0, surfaces.source.width, surfaces.source.height, surfaces.screen->get(),
                0, 0, SRCCOPY | CAPTUREBLT) != 0;
}

bool draw_cursor(HDC dc) {
  CURSORINFO cursor{};
  cursor.cbSize = sizeof(cursor);
  if (!GetCursorInfo(&cursor) || (cursor.flags & CURSOR_SHOWING) == 0) return false;
  ICONINFO icon{};
  if (!GetIconInfo(cursor.hCursor, &icon)) return false;
  // GetIconInfo hands out copies of the cursor's bitmaps that the caller must delete.
  const UniqueBitmap mask(icon.hbmMask);
  const UniqueBitmap colour(icon.hbmColor);
  return DrawIconEx(dc, cursor.ptScreenPos.x - static_cast<int>(icon.xHotspot),
                    cursor.ptScreenPos.y - static_cast<int>(icon.yHotspot), cursor.hCursor, 0, 0, 0, nullptr,
                    DI_NORMAL) != 0;
}

bool scale_frame(const CaptureSurfaces& surfaces) {
  const HDC target = surfaces.target_dc.get();
  SetStretchBltMode(target, HALFTONE);
  SetBrushOrgEx(target, 0, 0, nullptr);  // HALFTONE needs the brush origin reset after the mode
  return StretchBlt(target, 0, 0, surfaces.target.width, surfaces.target.height, surfaces.source_dc.get(), 0, 0,
                    surfaces.source.width, surfaces.source.height, SRCCOPY) != 0;
}

BITMAPINFO top_down_bgrx_info(FrameSize size) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = size.width;
  info.bmiHeader.biHeight = -size.height;  // negative: rows from the top down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

std::optional<std::vector<std::uint8_t>> read_back(CaptureSurfaces& surfaces) {
  surfaces.target_selection.reset();
  BITMAPINFO info = top_down_bgrx_info(surfaces.target);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(surfaces.target.width) * surfaces.target.height * 4);
  const int rows = GetDIBits(surfaces.screen->get(), surfaces.target_bitmap.get(), 0,
                             static_cast<UINT>(surfaces.target.height), pixels.data(), &info, DIB_RGB_COLORS);
  if (rows != surfaces.target.height) return std::nullopt;
  return pixels;
}

Result<CapturedFrame, CaptureFailure> capture_frame(PreviewProfile profile) {
  const FrameSize source = primary_screen_size();
  if (!is_usable_screen_size(source)) return fail(CaptureFailure::ScreenSizeUnusable);
  const FrameSize target = target_frame_size(source, profile);

  CaptureSurfaces surfaces;
  if (const auto failure = open_capture_surfaces(surfaces, source, target)) return fail(*failure);
  if (!copy_screen(surfaces)) return fail(CaptureFailure::ScreenCopyFailed);
  draw_cursor(surfaces.source_dc.get());
  if (!scale_frame(surfaces)) return fail(CaptureFailure::ScalingFailed);
  std::optional<std::vector<std::uint8_t>> pixels = read_back(surfaces);
  if (!pixels) return fail(CaptureFailure::ReadBackFailed);
  return CapturedFrame{target.width, target.height, PixelLayout::Bgrx, std::move(*pixels)};
}

}  // namespace brelmo
