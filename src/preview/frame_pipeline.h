// One preview frame from the screen to JPEG bytes, as the preview control takes it.
#pragma once

#include <variant>

#include "base/result.h"
#include "preview/capture.h"
#include "preview/jpeg_encoder.h"

namespace brelmo {

using FrameFailure = std::variant<CaptureFailure, EncodeFailure>;

// Windows only. Captures the primary monitor for the profile and encodes it; the pixels are
// freed before this returns, so only the JPEG bytes outlive the call.
Result<EncodedFrame, FrameFailure> take_frame(PreviewProfile profile);

}  // namespace brelmo
