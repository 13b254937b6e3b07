// The session loop's way to the frame pipeline: take a frame for the profile, then send it
// as a "PCF1" message on the link or as an HTTP upload.
#pragma once

#include <functional>

#include "base/time.h"
#include "preview/frame_pipeline.h"
#include "runtime/runtime_config.h"

namespace brelmo {

using FrameTaker = std::function<Result<EncodedFrame, FrameFailure>(PreviewProfile profile)>;

// Only the status of an upload's answer is used; its body is never read.
HttpRequest build_frame_upload(std::string_view base_address, const Uuid& device_id, std::string_view session_token,
                               const EncodedFrame& frame);

FrameSendResult send_preview_frame(bool full_screen, FrameChannel& channel, const FrameTaker& take, const Clock& clock);

// A FrameSender over the given pipeline.
FrameSender make_frame_sender(FrameTaker take, Clock clock);

}  // namespace brelmo
