// Registration: the device proves itself with its credential and receives a session token.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"
#include "base/time.h"
#include "base/uuid.h"
#include "runtime/connection_outcome.h"
#include "runtime/http_client.h"
#include "runtime/json_response.h"

namespace brelmo {

inline constexpr const char* kBootstrapTokenVariable = "BRELMO_AGENT_BOOTSTRAP_TOKEN";
inline constexpr std::size_t kMaxSessionTokenBytes = 4095;
// A session whose answer names no usable expiry lasts 29 minutes.
inline constexpr std::chrono::seconds kDefaultSessionLifetime{1740};

struct SessionGrant {
  SecretText session_token;  // 1-4095 bytes, never logged or stored
  UtcTime expires_at{};
};

// The raw value of the enrolment-token variable, read afresh for each attempt; nothing when
// it is unset or not valid Unicode.
using BootstrapTokenReader = std::function<std::optional<SecretText>()>;

// The value with leading and trailing Unicode white space removed (valid UTF-8 expected).
std::string_view trim_unicode_white_space(std::string_view text);

// POST base + "/api/agent/register" with the credential header, the enrolment token when
// given (already trimmed, not empty) and the body {"deviceId":…,"protocolVersion":1}.
HttpRequest build_register_request(std::string_view base, std::string_view credential_text, const Uuid& device_id,
                                   std::optional<std::string_view> bootstrap_token);

// The grant in a 2xx answer: "sessionToken" a string of 1-4095 bytes, else Interrupted;
// "sessionExpiresAtUtc" an RFC 3339 text later than now, else now + 1740 s.
Result<SessionGrant, ConnectionOutcome> read_session_grant(const JsonAnswer& answer, UtcTime now);

// One registration attempt. 401 and 403 are AuthenticationFailed (at registration a 401 does
// not ask for renewal); every other failure is Interrupted. The Base64 credential and the
// token copy are zeroed before this returns.
Result<SessionGrant, ConnectionOutcome> register_device(HttpClient& client, std::string_view base,
                                                        std::span<const std::uint8_t> credential, const Uuid& device_id,
                                                        const BootstrapTokenReader& read_bootstrap_token,
                                                        const Clock& clock);

}  // namespace brelmo
