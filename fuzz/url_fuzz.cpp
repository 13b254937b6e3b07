// Any text either fails to parse or parses to a URL whose href reads back to the same URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto url = brelmo::parse_url(input);
  if (!url) return 0;
  const auto again = brelmo::parse_url(brelmo::serialize_url(*url));
  if (!again || *again != *url) std::abort();
  return 0;
}
