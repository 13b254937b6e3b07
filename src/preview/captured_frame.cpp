#include "preview/captured_frame.h"

namespace brelmo {

std::size_t bytes_per_pixel(PixelLayout layout) { return layout == PixelLayout::Bgrx ? 4 : 3; }

bool has_consistent_size(const CapturedFrame& frame) {
  if (frame.width <= 0 || frame.height <= 0) return false;
  const auto pixel_count = static_cast<std::uint64_t>(frame.width) * static_cast<std::uint64_t>(frame.height);
  return frame.pixels.size() == pixel_count * bytes_per_pixel(frame.layout);
}

std::vector<std::uint8_t> bgrx_to_rgb(std::span<const std::uint8_t> bgrx) {
  const std::size_t pixel_count = bgrx.size() / 4;
  std::vector<std::uint8_t> rgb(pixel_count * 3);
  const std::uint8_t* in = bgrx.data();
  std::uint8_t* out = rgb.data();
  for (std::size_t i = 0; i < pixel_count; ++i, in += 4, out += 3) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
  }
  return rgb;
}

}  // namespace brelmo
