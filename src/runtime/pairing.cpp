#include "runtime/pairing.h"

#include "runtime/api_requests.h"

namespace brelmo {

HttpRequest build_pairing_request(std::string_view base, std::string_view session_token, const Uuid& device_id) {
  HttpRequest request = json_post(request_address(base, kPairingCodePath), device_request_body(device_id));
  request.headers.push_back(authorization_header("Bearer", session_token));
  return request;
}

std::optional<PairingCode> read_pairing(const JsonAnswer& answer, UtcTime now) {
  const auto& repeated = answer.repeated_members();
  if (repeated.count("pairingCode") != 0 || repeated.count("expiresAtUtc") != 0) return std::nullopt;
  const std::string* code = find_string_member(answer.value(), "pairingCode");
  const std::string* expiry = find_string_member(answer.value(), "expiresAtUtc");
  if (code == nullptr || expiry == nullptr || code->empty()) return std::nullopt;
  const std::optional<UtcTime> expires_at = parse_rfc3339(*expiry);
  if (!expires_at || *expires_at <= now) return std::nullopt;
  return PairingCode{*code, *expires_at};
}

std::optional<ConnectionOutcome> fetch_pairing_code(HttpClient& client, std::string_view base,
                                                    std::string_view session_token, const Uuid& device_id,
                                                    SharedState& state, const Clock& clock) {
  const auto set_text = [&](const char* text) { update_state(state, [&](AgentState& s) { s.pairing_text = text; }); };
  set_text(kPairingGeneratingText);
  const auto answer = read_json_response(client.send(build_pairing_request(base, session_token, device_id)));
  if (!answer) {
    if (answer.error() == ConnectionOutcome::SessionRenewal) {
      set_text(kPairingSessionExpiredText);
      return ConnectionOutcome::SessionRenewal;
    }
    set_text(kPairingFailedText);
    return std::nullopt;
  }
  std::optional<PairingCode> code = read_pairing(*answer, clock.utc_now());
  if (!code) {
    set_text(kPairingFailedText);
    return std::nullopt;
  }
  update_state(state, [&](AgentState& s) {
    s.pairing_code = std::move(*code);
    s.pairing_text = kPairingReadyText;
  });
  return std::nullopt;
}

void expire_pairing_code(SharedState& state, UtcTime now) {
  update_state(state, [&](AgentState& s) {
    if (s.pairing_code && now >= s.pairing_code->expires_at) {
      s.pairing_code.reset();
      s.pairing_text = kPairingExpiredText;
    }
  });
}

}  // namespace brelmo
