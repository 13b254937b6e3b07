// Synthetic frames for the encoder tests: smooth screen-like content, known colour blocks and
// incompressible noise, in either pixel layout.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "preview/captured_frame.h"

namespace brelmo::testing {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

inline std::vector<std::uint8_t> rgb_to_bgrx(const std::vector<std::uint8_t>& rgb) {
  std::vector<std::uint8_t> bgrx;
  bgrx.reserve(rgb.size() / 3 * 4);
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    bgrx.insert(bgrx.end(), {rgb[i + 2], rgb[i + 1], rgb[i], 0x5A});  // the unused byte is not zero on purpose
  }
  return bgrx;
}

inline CapturedFrame frame_from_rgb(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> rgb,
                                    PixelLayout layout) {
  if (layout == PixelLayout::Bgrx) rgb = rgb_to_bgrx(rgb);
  return {width, height, layout, std::move(rgb)};
}

// Gradients, a few flat panels and sharp text-like strokes: what a desktop roughly looks like.
inline CapturedFrame desktop_like_frame(std::int32_t width, std::int32_t height, PixelLayout layout) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      p[2] = static_cast<std::uint8_t>(128 + (x - y) % 64);
      if (x > width / 4 && x < width / 2 && y > height / 3) p[0] = p[1] = p[2] = 240;          // a window
      if (x > width / 4 && x < width / 2 && y % 12 < 2 && x % 7 < 5) p[0] = p[1] = p[2] = 20;  // text
    }
  }
  return frame_from_rgb(width, height, std::move(rgb), layout);
}

inline constexpr std::array<Rgb, 8> kBlockColours = {{
    // clang-format off
    {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}, {255, 255, 0}, {0, 255, 255}, {128, 64, 192},
    // clang-format on
}};

// kBlockColours side by side in a 4 x 2 grid of equal blocks.
inline CapturedFrame colour_blocks_frame(std::int32_t width, std::int32_t height, PixelLayout layout) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const Rgb& c = kBlockColours[(y * 2 / height) * 4 + x * 4 / width];
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
  return frame_from_rgb(width, height, std::move(rgb), layout);
}

// Every channel of every pixel independently 0 or 255: about as incompressible as a screen
// can get (roughly 0.85 bytes per pixel at quality 80).
inline CapturedFrame binary_noise_frame(std::int32_t width, std::int32_t height, PixelLayout layout,
                                        std::uint64_t seed = 0x9E3779B97F4A7C15ull) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    rgb[i] = (seed >> 32) & 1 ? 255 : 0;
  }
  return frame_from_rgb(width, height, std::move(rgb), layout);
}

}  // namespace brelmo::testing
