#include "runtime/registration.h"

#include <algorithm>

#include "base/base64.h"
#include "base/unicode.h"
#include "runtime/api_requests.h"

namespace brelmo {
namespace {

// The scalar value of the UTF-8 sequence of `size` bytes at `text` (input already valid).
char32_t decode_scalar(std::string_view sequence) {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) return lead;
  char32_t value = lead & (0xFF >> (sequence.size() + 1));
  for (std::size_t i = 1; i < sequence.size(); ++i)
    value = (value << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
  return value;
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = std::min(sequence_length(static_cast<unsigned char>(text.front())), text.size());
    if (!is_white_space(decode_scalar(text.substr(0, length)))) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) --start;
    if (!is_white_space(decode_scalar(text.substr(start)))) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

HttpRequest build_register_request(std::string_view base, std::string_view credential_text, const Uuid& device_id,
                                   std::optional<std::string_view> bootstrap_token) {
  HttpRequest request = json_post(request_address(base, kRegisterPath), device_request_body(device_id));
  request.headers.push_back(authorization_header("DeviceCredential", credential_text));
  if (bootstrap_token) request.headers.push_back(make_header("X-Agent-Bootstrap-Token", *bootstrap_token));
  return request;
}

Result<SessionGrant, ConnectionOutcome> read_session_grant(const JsonAnswer& answer, UtcTime now) {
  const std::string* token = find_string_member(answer.value(), "sessionToken");
  if (token == nullptr || token->empty() || token->size() > kMaxSessionTokenBytes) {
    return fail(ConnectionOutcome::Interrupted);
  }
  SessionGrant grant{SecretText(*token), now + kDefaultSessionLifetime};
  if (const std::string* expiry = find_string_member(answer.value(), "sessionExpiresAtUtc")) {
    // An expiry that has already passed by this PC's clock says only that the clocks
    // disagree (this one runs ahead): taken at its word it would end every session at once.
    // The server still ends the session with a 401 when it wants to.
    if (const auto parsed = parse_rfc3339(*expiry); parsed && *parsed > now) grant.expires_at = *parsed;
  }
  return grant;
}

Result<SessionGrant, ConnectionOutcome> register_device(HttpClient& client, std::string_view base,
                                                        std::span<const std::uint8_t> credential, const Uuid& device_id,
                                                        const BootstrapTokenReader& read_bootstrap_token,
                                                        const Clock& clock) {
  HttpRequest request;
  {
    const SecretText credential_text = base64_encode_secret(credential);
    // The enrolment token never travels over plain http, not even to a loopback test server.
    std::optional<SecretText> bootstrap;
    if (base.substr(0, 8) == "https://" && read_bootstrap_token) bootstrap = read_bootstrap_token();
    std::optional<std::string_view> trimmed;
    if (bootstrap) {
      const std::string_view value = trim_unicode_white_space(bootstrap->view());
      if (!value.empty()) trimmed = value;
    }
    request = build_register_request(base, credential_text.view(), device_id, trimmed);
  }  // the Base64 text and the token copy are zeroed here

  Result<HttpResponse, HttpFailure> sent = client.send(std::move(request));
  if (!sent) return fail(ConnectionOutcome::Interrupted);
  if (sent->status == 401 || sent->status == 403) {
    sent->body.wipe();
    return fail(ConnectionOutcome::AuthenticationFailed);
  }
  Result<JsonAnswer, ConnectionOutcome> answer = read_json_response(std::move(sent).value());
  if (!answer) return fail(answer.error());
  return read_session_grant(*answer, clock.utc_now());
}

}  // namespace brelmo
