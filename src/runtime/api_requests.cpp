#include "runtime/api_requests.h"

#include <algorithm>

#include "status/heartbeat.h"

namespace brelmo {

HttpHeader make_header(std::string_view name, std::string_view value) {
  return HttpHeader{std::string(name), SecretText(value)};
}

HttpHeader authorization_header(std::string_view scheme, std::string_view secret) {
  HttpHeader header{"Authorization", SecretText()};
  header.value.resize(scheme.size() + 1 + secret.size());
  char* out = std::copy(scheme.begin(), scheme.end(), header.value.data());
  *out++ = ' ';
  std::copy(secret.begin(), secret.end(), out);
  return header;
}

SecretBytes json_body(const nlohmann::json& value) {
  const std::string text = dump_compact_json(value);
  return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

nlohmann::json device_request_body(const Uuid& device_id) {
  return nlohmann::json{{"deviceId", format_uuid(device_id)}, {"protocolVersion", 1}};
}

HttpRequest json_post(std::string url, const nlohmann::json& body) {
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = std::move(url);
  request.headers.push_back(make_header("Content-Type", "application/json"));
  request.body = json_body(body);
  return request;
}

}  // namespace brelmo
