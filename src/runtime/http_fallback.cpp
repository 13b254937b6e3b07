#include "runtime/http_fallback.h"

#include "runtime/api_requests.h"
#include "runtime/json_response.h"
#include "status/heartbeat.h"

namespace brelmo {

HttpRequest build_heartbeat_request(std::string_view base, std::string_view session_token,
                                    const ActivitySnapshot& activity) {
  HttpRequest request =
      json_post(request_address(base, kHeartbeatPath), nlohmann::json{{"status", to_heartbeat_status(activity)}});
  request.headers.push_back(authorization_header("Bearer", session_token));
  return request;
}

HttpRequest build_preview_poll_request(std::string_view base, std::string_view session_token, const Uuid& device_id) {
  HttpRequest request;
  request.method = HttpMethod::Get;
  request.url = request_address_for_device(base, kPreviewStatePath, format_uuid(device_id));
  request.headers.push_back(authorization_header("Bearer", session_token));
  return request;
}

std::optional<ConnectionOutcome> send_heartbeat(HttpClient& client, std::string_view base,
                                                std::string_view session_token, const ActivitySnapshot& activity) {
  const auto answer = read_json_response(client.send(build_heartbeat_request(base, session_token, activity)));
  if (!answer) return answer.error();
  return std::nullopt;
}

Result<PreviewRequest, ConnectionOutcome> poll_preview_state(HttpClient& client, std::string_view base,
                                                             std::string_view session_token, const Uuid& device_id) {
  const auto answer = read_json_response(client.send(build_preview_poll_request(base, session_token, device_id)));
  if (!answer) return fail(answer.error());
  return read_preview_poll(answer->value());
}

}  // namespace brelmo
