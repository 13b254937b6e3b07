// Baseline JFIF encoding of captured frames within the frame size limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "preview/captured_frame.h"
#include "preview/frame_geometry.h"

namespace brelmo {

// The server takes at most this many JPEG bytes per frame (the message header not counted).
inline constexpr std::size_t kMaxFrameJpegBytes = 1'400'000;

struct EncodedFrame {
  std::vector<std::uint8_t> jpeg;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

enum class EncodeFailure {
  EncodingFailed,  // the encoder reported an error (also: pixels that do not match the size)
  FrameTooLarge,   // above the limit even at the last quality of the ladder
};

// Qualities to try, best first: 65, 50, 35 (Default) or 80, 75, 70, 65 (FullScreen).
std::span<const std::uint8_t> quality_ladder(PreviewProfile profile);

// One baseline JFIF 1.02 encoding at `quality` (1-100): 4:2:0, Annex K quantisation tables
// scaled by the quality, standard Huffman tables, no restart markers, no other segments.
// nullopt when the encoder fails.
std::optional<std::vector<std::uint8_t>> encode_jpeg(const CapturedFrame& frame, int quality);

// Walks down the profile's ladder until the JPEG fits into kMaxFrameJpegBytes.
Result<EncodedFrame, EncodeFailure> encode_frame(const CapturedFrame& frame, PreviewProfile profile);

}  // namespace brelmo
