// Pairing-code answers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/pairing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto answer = brelmo::parse_json_answer(text);
  if (!answer) return 0;
  // A fixed now keeps each input's outcome repeatable.
  const brelmo::UtcTime now(std::chrono::seconds(1741944413));
  const auto code = brelmo::read_pairing(*answer, now);
  // Traps if an accepted pairing code is empty or has already expired at that fixed time.
  if (code && (code->code.empty() || code->expires_at <= now)) __builtin_trap();
  return 0;
}
