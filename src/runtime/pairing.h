// One-time pairing codes: fetched on the user's request, shown until they expire.
#pragma once

#include <optional>
#include <string_view>

#include "base/time.h"
#include "base/uuid.h"
#include "runtime/agent_state.h"
#include "runtime/connection_outcome.h"
#include "runtime/http_client.h"
#include "runtime/json_response.h"

namespace brelmo {

inline constexpr const char* kPairingGeneratingText = "Generowanie kodu…";
inline constexpr const char* kPairingReadyText = "Kod gotowy. Wpisz go w aplikacji rodzica.";
inline constexpr const char* kPairingSessionExpiredText = "Sesja wygasła. Poczekaj na ponowne połączenie.";
inline constexpr const char* kPairingFailedText = "Nie udało się wygenerować kodu. Spróbuj ponownie.";
inline constexpr const char* kPairingExpiredText = "Kod wygasł. Wygeneruj nowy kod.";

// POST base + "/api/agent/pairing-code" with {"deviceId":…,"protocolVersion":1}.
HttpRequest build_pairing_request(std::string_view base, std::string_view session_token, const Uuid& device_id);

// An object with a non-empty string "pairingCode" and an RFC 3339 "expiresAtUtc" later than
// now, each given once; other members are ignored.
std::optional<PairingCode> read_pairing(const JsonAnswer& answer, UtcTime now);

// Serves one request from the window: the texts of the pairing page follow each step, and
// a good answer replaces the stored code. Returns SessionRenewal when the server answered
// 401 and the session has to end; every other failure only shows the failure text.
std::optional<ConnectionOutcome> fetch_pairing_code(HttpClient& client, std::string_view base,
                                                    std::string_view session_token, const Uuid& device_id,
                                                    SharedState& state, const Clock& clock);

// Removes a stored code whose expiry has been reached.
void expire_pairing_code(SharedState& state, UtcTime now);

}  // namespace brelmo
