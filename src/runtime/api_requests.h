// Pieces every request to the server is made of: headers and JSON bodies (the addresses
// come from server_address.h).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/secret.h"
#include "base/uuid.h"
#include "runtime/http_client.h"
#include "runtime/server_address.h"

namespace brelmo {

HttpHeader make_header(std::string_view name, std::string_view value);

// "Authorization: " + scheme + " " + secret, built in a zeroing buffer.
HttpHeader authorization_header(std::string_view scheme, std::string_view secret);

// Compact JSON with members in ascending byte order (nlohmann's objects are sorted).
SecretBytes json_body(const nlohmann::json& value);

// {"deviceId":…,"protocolVersion":1}: the body of registration and pairing requests.
nlohmann::json device_request_body(const Uuid& device_id);

// A POST with a JSON body and its Content-Type.
HttpRequest json_post(std::string url, const nlohmann::json& body);

}  // namespace brelmo
