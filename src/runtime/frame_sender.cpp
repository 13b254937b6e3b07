#include "runtime/frame_sender.h"

#include "runtime/api_requests.h"

namespace brelmo {

HttpRequest build_frame_upload(std::string_view base_address, const Uuid& device_id, std::string_view session_token,
                               const EncodedFrame& frame) {
  FrameUploadRequest upload = frame_upload_request(base_address, device_id, session_token, frame);
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = std::move(upload.address);
  request.headers.push_back(HttpHeader{"Authorization", std::move(upload.authorization)});
  request.headers.push_back(make_header("Content-Type", upload.content_type));
  request.body = SecretBytes(upload.body.data(), upload.body.size());
  request.read_body = false;
  return request;
}

FrameSendResult send_preview_frame(bool full_screen, FrameChannel& channel, const FrameTaker& take,
                                   const Clock& clock) {
  const Result<EncodedFrame, FrameFailure> frame =
      take(full_screen ? PreviewProfile::FullScreen : PreviewProfile::Default);
  if (!frame) return FrameSendResult::Failed;
  if (channel.link != nullptr) {
    // The send time is taken after encoding, right before the message goes out.
    const std::vector<std::uint8_t> message =
        build_frame_message(channel.sequence, channel.device_id, clock.utc_now(), *frame);
    return classify_link_send(channel.link->send_binary(message));
  }
  const Result<HttpResponse, HttpFailure> answer =
      channel.http.send(build_frame_upload(channel.base_address, channel.device_id, channel.session_token, *frame));
  return classify_upload_answer(answer ? std::optional<int>(answer->status) : std::nullopt);
}

FrameSender make_frame_sender(FrameTaker take, Clock clock) {
  return [take = std::move(take), clock = std::move(clock)](bool full_screen, FrameChannel& channel) {
    return send_preview_frame(full_screen, channel, take, clock);
  };
}

}  // namespace brelmo
