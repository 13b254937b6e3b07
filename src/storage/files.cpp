#include "storage/files.h"

#include "base/uuid.h"

#include <array>
#include <optional>

namespace brelmo {

std::filesystem::path join_data_path(const std::filesystem::path& base, const std::filesystem::path& relative) {
  using string_type = std::filesystem::path::string_type;
  const string_type& first = base.native();
  if (first.empty()) return relative;
  const auto last = first.back();
  const bool ends_in_separator = last == '\\' || last == '/';
  string_type joined = first;
  if (!ends_in_separator) joined.push_back(std::filesystem::path::preferred_separator);
  joined += relative.native();
  return std::filesystem::path(joined);
}

std::string temp_file_name(std::string_view stem) {
  // A failing system generator still has to yield a unique name; the clock-based fallback
  // keeps writes going and the create-new open refuses any collision anyway.
  std::optional<Uuid> id = new_random_uuid();
  if (!id) {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(ticks >> (8 * i));
    id = uuid_v4_from_bytes(bytes);
  }
  return std::string(stem) + "-" + format_uuid(*id) + ".tmp";
}

}  // namespace brelmo
