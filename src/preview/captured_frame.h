// The pixels of one captured frame, as they go from the screen capture to the JPEG encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace brelmo {

enum class PixelLayout {
  Rgb,   // 3 bytes per pixel: red, green, blue
  Bgrx,  // 4 bytes per pixel as GDI reads 32-bit bitmaps: blue, green, red, unused
};

std::size_t bytes_per_pixel(PixelLayout layout);

// Rows from top to bottom without padding: width x height x bytes_per_pixel(layout) bytes.
struct CapturedFrame {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb;
  std::vector<std::uint8_t> pixels;
};

// False when the sizes are not positive or the buffer does not hold exactly the frame.
bool has_consistent_size(const CapturedFrame& frame);

// Drops the unused byte and swaps blue and red; a trailing partial pixel is ignored.
std::vector<std::uint8_t> bgrx_to_rgb(std::span<const std::uint8_t> bgrx);

}  // namespace brelmo
