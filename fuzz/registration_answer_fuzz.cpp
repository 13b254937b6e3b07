// The registration answer as the server sends it: status 200 with any body.
#include <cstddef>
#include <cstdint>

#include "runtime/registration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brelmo::HttpResponse response;
  response.status = 200;
  response.body_read = size > brelmo::kMaxJsonResponseBody ? brelmo::BodyRead::TooLong : brelmo::BodyRead::Complete;
  response.body = brelmo::SecretBytes(data, size);
  auto answer = brelmo::read_json_response(std::move(response));
  if (!answer) return 0;
  const brelmo::UtcTime now(std::chrono::seconds(1741944413));
  const auto grant = brelmo::read_session_grant(*answer, now);
  // A grant always carries a token of the allowed size and an expiry still ahead.
  if (grant && (grant->session_token.empty() || grant->session_token.size() > brelmo::kMaxSessionTokenBytes ||
                grant->expires_at <= now)) {
    __builtin_trap();
  }
  return 0;
}
