#include "runtime/json_response.h"

#include <vector>

#include "base/secure_zero.h"

namespace brelmo {

JsonAnswer& JsonAnswer::operator=(JsonAnswer&& other) noexcept {
  if (this != &other) {
    wipe_json_strings(value_);
    value_ = std::move(other.value_);
    repeated_members_ = std::move(other.repeated_members_);
  }
  return *this;
}

JsonAnswer::~JsonAnswer() { wipe_json_strings(value_); }

std::optional<JsonAnswer> parse_json_answer(std::string_view text) {
  std::set<std::string> seen;
  std::set<std::string> repeated;
  // Depth 1 keys belong to the top-level object (an array's elements sit deeper).
  const auto watch_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& name = parsed.get_ref<const std::string&>();
      if (!seen.insert(name).second) repeated.insert(name);
    }
    return true;
  };
  try {
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), watch_keys, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return JsonAnswer(std::move(value), std::move(repeated));
  } catch (...) {
    // The parser reports syntax errors without throwing; only memory exhaustion is left.
    return std::nullopt;
  }
}

Result<JsonAnswer, ConnectionOutcome> read_json_response(HttpResponse response) {
  const auto give_up = [&](ConnectionOutcome outcome) -> Result<JsonAnswer, ConnectionOutcome> {
    response.body.wipe();
    return fail(outcome);
  };
  if (response.status == 401) return give_up(ConnectionOutcome::SessionRenewal);
  if (response.status == 403) return give_up(ConnectionOutcome::AuthenticationFailed);
  if (response.status < 200 || response.status > 299) return give_up(ConnectionOutcome::Interrupted);
  if (response.body_read != BodyRead::Complete || response.body.size() > kMaxJsonResponseBody) {
    return give_up(ConnectionOutcome::Interrupted);
  }
  const std::string_view text(reinterpret_cast<const char*>(response.body.data()), response.body.size());
  std::optional<JsonAnswer> answer = parse_json_answer(text);
  response.body.wipe();
  if (!answer) return fail(ConnectionOutcome::Interrupted);
  return std::move(*answer);
}

Result<JsonAnswer, ConnectionOutcome> read_json_response(Result<HttpResponse, HttpFailure> sent) {
  if (!sent) return fail(ConnectionOutcome::Interrupted);
  return read_json_response(std::move(sent).value());
}

void wipe_json_strings(nlohmann::json& value) noexcept {
  // An explicit stack: a 16 KiB answer can nest thousands of levels deep.
  std::vector<nlohmann::json*> pending;
  try {
    pending.push_back(&value);
    while (!pending.empty()) {
      nlohmann::json* item = pending.back();
      pending.pop_back();
      if (item->is_string()) {
        auto& text = item->get_ref<std::string&>();
        secure_zero(text.data(), text.capacity());
      } else if (item->is_structured()) {
        for (auto& child : *item) pending.push_back(&child);
      }
    }
  } catch (...) {
    // Only the stack's growth can fail; the strings not reached are released unzeroed.
  }
}

const std::string* find_string_member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace brelmo
