// Preview-state poll answers and "preview.state" link messages.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/json_response.h"
#include "runtime/preview_control.h"
#include "runtime/websocket_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Both readers get the same parsed answer. Their results are discarded; only crashes and
  // sanitizer reports count.
  if (const auto answer = brelmo::parse_json_answer(text)) {
    (void)brelmo::read_preview_poll(answer->value());
    (void)brelmo::read_preview_state_message(answer->value());
  }
  (void)brelmo::read_server_message(text);
  return 0;
}
