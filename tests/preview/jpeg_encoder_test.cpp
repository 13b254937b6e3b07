#include "preview/jpeg_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "preview/jpeg_inspection.h"
#include "preview/test_frames.h"

namespace brelmo {
namespace {

using testing::binary_noise_frame;
using testing::colour_blocks_frame;
using testing::desktop_like_frame;
using testing::inspect_jpeg;

// ITU-T T.81 Annex K, tables K.1 and K.2, in row-major order.
constexpr std::array<int, 64> kAnnexKLuminance = {
    16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
    69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
constexpr std::array<int, 64> kAnnexKChrominance = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                                    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Code counts per length 1..16 of the Annex K.3 Huffman tables (index 0 unused).
constexpr std::array<std::uint8_t, 17> kDcLuminanceBits = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 17> kDcChrominanceBits = {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 17> kAcLuminanceBits = {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr std::array<std::uint8_t, 17> kAcChrominanceBits = {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};

std::array<std::uint16_t, 64> scaled_table(const std::array<int, 64>& base, int quality) {
  const int factor = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  std::array<std::uint16_t, 64> scaled{};
  for (int i = 0; i < 64; ++i)
    scaled[i] = static_cast<std::uint16_t>(std::clamp((base[i] * factor + 50) / 100, 1, 255));
  return scaled;
}

const char* layout_name(PixelLayout layout) { return layout == PixelLayout::Bgrx ? "BGRX" : "RGB"; }

TEST(JpegEncoder, LaddersAreTheProfileQualities) {
  const auto standard = quality_ladder(PreviewProfile::Default);
  const auto full = quality_ladder(PreviewProfile::FullScreen);
  EXPECT_EQ(std::vector<int>(standard.begin(), standard.end()), (std::vector<int>{65, 50, 35}));
  EXPECT_EQ(std::vector<int>(full.begin(), full.end()), (std::vector<int>{80, 75, 70, 65}));
}

TEST(JpegEncoder, WritesBaselineJfifWithAnnexKTablesAnd420) {
  for (const PixelLayout layout : {PixelLayout::Rgb, PixelLayout::Bgrx}) {
    const CapturedFrame frame = desktop_like_frame(1280, 720, layout);
    for (const int quality : {80, 75, 70, 65, 50, 35}) {
      SCOPED_TRACE(std::string(layout_name(layout)) + " quality " + std::to_string(quality));
      const auto jpeg = encode_jpeg(frame, quality);
      ASSERT_TRUE(jpeg.has_value());

      // SOI, then the JFIF APP0: length 16, "JFIF\0", version 1.02, unit 0, density 1:1, no thumbnail.
      const std::vector<std::uint8_t> expected_start = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                                                        0x00, 0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
      ASSERT_GE(jpeg->size(), expected_start.size());
      EXPECT_EQ(std::vector<std::uint8_t>(jpeg->begin(), jpeg->begin() + expected_start.size()), expected_start);
      EXPECT_EQ(jpeg->back(), 0xD9);

      const auto info = inspect_jpeg(*jpeg);
      ASSERT_TRUE(info.decoded);
      // Segments up to the scan: only DQT, SOF0 and DHT besides SOI and APP0; no restart interval.
      ASSERT_GE(info.markers.size(), 4u);
      EXPECT_EQ(info.markers.back(), 0xDA);
      EXPECT_EQ(std::count(info.markers.begin(), info.markers.end(), 0xC0), 1);
      for (std::size_t i = 2; i + 1 < info.markers.size(); ++i) {
        const int m = info.markers[i];
        EXPECT_TRUE(m == 0xDB || m == 0xC0 || m == 0xC4) << "unexpected marker 0x" << std::hex << m;
      }
      EXPECT_FALSE(info.progressive);
      EXPECT_EQ(info.restart_interval, 0u);
      EXPECT_EQ(info.width, 1280);
      EXPECT_EQ(info.height, 720);
      EXPECT_EQ(info.components, 3);
      EXPECT_EQ(info.h_sampling, (std::array<int, 3>{2, 1, 1}));
      EXPECT_EQ(info.v_sampling, (std::array<int, 3>{2, 1, 1}));
      EXPECT_EQ(info.quant_table_of_component, (std::array<int, 3>{0, 1, 1}));
      EXPECT_EQ(info.quant_tables[0], scaled_table(kAnnexKLuminance, quality));
      EXPECT_EQ(info.quant_tables[1], scaled_table(kAnnexKChrominance, quality));
      EXPECT_EQ(info.huffman_bits[0], kDcLuminanceBits);
      EXPECT_EQ(info.huffman_bits[1], kDcChrominanceBits);
      EXPECT_EQ(info.huffman_bits[2], kAcLuminanceBits);
      EXPECT_EQ(info.huffman_bits[3], kAcChrominanceBits);
    }
  }
}

TEST(JpegEncoder, ColoursSurviveInBothLayouts) {
  for (const PixelLayout layout : {PixelLayout::Rgb, PixelLayout::Bgrx}) {
    SCOPED_TRACE(layout_name(layout));
    const auto encoded = encode_frame(colour_blocks_frame(640, 360, layout), PreviewProfile::Default);
    ASSERT_TRUE(encoded.has_value());
    const auto info = inspect_jpeg(encoded->jpeg);
    ASSERT_TRUE(info.decoded);
    for (int block = 0; block < 8; ++block) {
      const int x = (block % 4) * 160 + 80;
      const int y = (block / 4) * 180 + 90;
      const std::uint8_t* p = &info.rgb[(static_cast<std::size_t>(y) * 640 + x) * 3];
      const auto& want = testing::kBlockColours[block];
      EXPECT_LE(std::abs(p[0] - want.r), 6) << "block " << block;
      EXPECT_LE(std::abs(p[1] - want.g), 6) << "block " << block;
      EXPECT_LE(std::abs(p[2] - want.b), 6) << "block " << block;
    }
  }
}

TEST(JpegEncoder, BgrxInputGivesTheSameBytesAsRgb) {
  struct Case {
    std::int32_t width, height;
  };
  // Odd sizes make the encoder pad partial 16 x 16 blocks.
  const Case cases[] = {{1600, 900}, {1280, 720}, {333, 177}, {1, 1}, {17, 3}};
  for (const Case& c : cases) {
    const CapturedFrame rgb = desktop_like_frame(c.width, c.height, PixelLayout::Rgb);
    const CapturedFrame bgrx = desktop_like_frame(c.width, c.height, PixelLayout::Bgrx);
    for (const int quality : {80, 75, 70, 65, 50, 35}) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " quality " + std::to_string(quality));
      const auto from_rgb = encode_jpeg(rgb, quality);
      const auto from_bgrx = encode_jpeg(bgrx, quality);
      ASSERT_TRUE(from_rgb && from_bgrx);
      EXPECT_TRUE(*from_rgb == *from_bgrx);
    }
  }
  // The conversion the BGRX path saves gives those same RGB bytes.
  const CapturedFrame bgrx = binary_noise_frame(64, 48, PixelLayout::Bgrx);
  EXPECT_EQ(bgrx_to_rgb(bgrx.pixels), binary_noise_frame(64, 48, PixelLayout::Rgb).pixels);
}

TEST(JpegEncoder, FirstQualityIsKeptWhenItFits) {
  for (const PreviewProfile profile : {PreviewProfile::Default, PreviewProfile::FullScreen}) {
    const CapturedFrame frame = desktop_like_frame(1600, 900, PixelLayout::Bgrx);
    const auto encoded = encode_frame(frame, profile);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(encoded->width, 1600);
    EXPECT_EQ(encoded->height, 900);
    EXPECT_TRUE(encoded->jpeg == *encode_jpeg(frame, quality_ladder(profile)[0]));
  }
}

TEST(JpegEncoder, LadderStepsDownUntilTheFrameFits) {
  // Frames beyond the capture sizes: at 1600 x 900 even binary noise stays below the limit.
  struct Case {
    std::int32_t width, height;
    PreviewProfile profile;
    int expected_quality;  // 0: FrameTooLarge
  };
  const Case cases[] = {
      {1760, 990, PreviewProfile::FullScreen, 75},
      {2200, 1250, PreviewProfile::Default, 35},
      {2400, 1350, PreviewProfile::FullScreen, 0},
      {2400, 1350, PreviewProfile::Default, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " expecting quality " +
                 std::to_string(c.expected_quality));
    const CapturedFrame frame = binary_noise_frame(c.width, c.height, PixelLayout::Bgrx);
    // The fixture must straddle the limit as intended: every quality before the expected one too large.
    for (const std::uint8_t quality : quality_ladder(c.profile)) {
      if (quality == c.expected_quality) break;
      EXPECT_GT(encode_jpeg(frame, quality)->size(), kMaxFrameJpegBytes) << "quality " << int{quality};
    }
    const auto encoded = encode_frame(frame, c.profile);
    if (c.expected_quality == 0) {
      ASSERT_FALSE(encoded.has_value());
      EXPECT_EQ(encoded.error(), EncodeFailure::FrameTooLarge);
    } else {
      ASSERT_TRUE(encoded.has_value());
      EXPECT_LE(encoded->jpeg.size(), kMaxFrameJpegBytes);
      EXPECT_TRUE(encoded->jpeg == *encode_jpeg(frame, c.expected_quality));
      EXPECT_EQ(encoded->width, c.width);
      EXPECT_EQ(encoded->height, c.height);
    }
  }
}

TEST(JpegEncoder, UnusableInputFailsWithoutCrashing) {
  struct Case {
    const char* name;
    CapturedFrame frame;
  };
  Case cases[] = {
      {"buffer one byte short", {4, 4, PixelLayout::Rgb, std::vector<std::uint8_t>(47)}},
      {"BGRX size read as RGB", {4, 4, PixelLayout::Rgb, std::vector<std::uint8_t>(64)}},
      {"zero width", {0, 4, PixelLayout::Rgb, {}}},
      {"negative height", {4, -4, PixelLayout::Rgb, {}}},
      // Consistent pixels, but wider than a JPEG can be: libjpeg itself reports the error.
      {"wider than JPEG allows", {70000, 1, PixelLayout::Rgb, std::vector<std::uint8_t>(210000)}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(encode_jpeg(c.frame, 65).has_value());
    const auto encoded = encode_frame(c.frame, PreviewProfile::Default);
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error(), EncodeFailure::EncodingFailed);
  }
  EXPECT_FALSE(encode_jpeg(desktop_like_frame(8, 8, PixelLayout::Rgb), 0).has_value());
}

}  // namespace
}  // namespace brelmo
