// Reading the JSON answers of the server: status classification, the size cap, parsing,
// and zeroing of everything that held the answer.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "runtime/connection_outcome.h"
#include "runtime/http_client.h"

namespace brelmo {

// A parsed answer. Its strings are zeroed when it is released: answers carry session tokens.
class JsonAnswer {
 public:
  JsonAnswer() = default;
  JsonAnswer(nlohmann::json value, std::set<std::string> repeated_members)
      : value_(std::move(value)), repeated_members_(std::move(repeated_members)) {}
  JsonAnswer(JsonAnswer&&) noexcept = default;
  JsonAnswer& operator=(JsonAnswer&&) noexcept;
  JsonAnswer(const JsonAnswer&) = delete;
  JsonAnswer& operator=(const JsonAnswer&) = delete;
  ~JsonAnswer();

  const nlohmann::json& value() const { return value_; }
  // Names that appear more than once in the top-level object; the parsed value keeps the
  // last of them.
  const std::set<std::string>& repeated_members() const { return repeated_members_; }

 private:
  nlohmann::json value_;
  std::set<std::string> repeated_members_;
};

// One JSON value of any type, nothing but white space around it. Never throws.
std::optional<JsonAnswer> parse_json_answer(std::string_view text);

// 401 SessionRenewal, 403 AuthenticationFailed, any other non-2xx Interrupted, all without
// reading the body; a 2xx body that is incomplete, longer than kMaxJsonResponseBody bytes
// or not JSON is Interrupted. The body buffer is zeroed whatever the result.
Result<JsonAnswer, ConnectionOutcome> read_json_response(HttpResponse response);

// The same for a request that may not have been sent: a failed send is Interrupted.
Result<JsonAnswer, ConnectionOutcome> read_json_response(Result<HttpResponse, HttpFailure> sent);

// Overwrites every string inside the value with zeros (keys excepted: they are never secret).
void wipe_json_strings(nlohmann::json& value) noexcept;

// The string member `name` of an object, or nothing when the value is not an object or the
// member is missing or of another type.
const std::string* find_string_member(const nlohmann::json& value, std::string_view name);

}  // namespace brelmo
