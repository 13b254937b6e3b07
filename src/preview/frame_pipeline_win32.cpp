#include "preview/frame_pipeline.h"

namespace brelmo {

Result<EncodedFrame, FrameFailure> take_frame(PreviewProfile profile) {
  Result<CapturedFrame, CaptureFailure> captured = capture_frame(profile);
  if (!captured) return fail(FrameFailure{captured.error()});
  Result<EncodedFrame, EncodeFailure> encoded = encode_frame(*captured, profile);
  if (!encoded) return fail(FrameFailure{encoded.error()});
  return std::move(encoded).value();
}

}  // namespace brelmo
