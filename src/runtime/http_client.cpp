#include "runtime/http_client.h"

namespace brelmo {

bool is_acceptable_header_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\t') continue;
    if (byte < 0x20 || byte > 0x7E) return false;
  }
  return true;
}

}  // namespace brelmo
