#include "runtime/preview_control.h"

#include "runtime/json_response.h"

namespace brelmo {
namespace {

PreviewRequest read_request(const nlohmann::json& value, std::string_view flag_name) {
  PreviewRequest request;
  if (!value.is_object()) return request;
  const auto flag = value.find(flag_name);
  request.requested = flag != value.end() && flag->is_boolean() && flag->get<bool>();
  const std::string* profile = find_string_member(value, "profile");
  request.full_screen = profile != nullptr && *profile == "FullScreen";
  return request;
}

}  // namespace

PreviewRequest read_preview_poll(const nlohmann::json& answer) { return read_request(answer, "isRequested"); }

PreviewRequest read_preview_state_message(const nlohmann::json& message) { return read_request(message, "enabled"); }

PreviewControl start_preview_control(MonoTime session_start) {
  return PreviewControl{
      .requested = false, .full_screen = false, .confirmed_at = session_start, .next_frame_at = session_start};
}

std::chrono::milliseconds frame_interval(bool full_screen) {
  return full_screen ? kFullScreenFrameInterval : kDefaultFrameInterval;
}

void update_preview_request(PreviewControl& control, PreviewRequest request, MonoTime now, const PreviewSink& sink) {
  control.requested = request.requested;
  control.full_screen = request.full_screen;
  control.confirmed_at = now;
  set_preview_state(sink.state, sink.data_directory, control.requested, control.full_screen);
}

void withdraw_preview(PreviewControl& control, const PreviewSink& sink) {
  control.requested = false;
  set_preview_state(sink.state, sink.data_directory, false, control.full_screen);
}

bool preview_lapsed(const PreviewControl& control, MonoTime now) {
  return control.requested && now - control.confirmed_at > kPreviewLapse;
}

}  // namespace brelmo
