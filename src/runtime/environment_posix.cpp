#include <cstdlib>
#include <string>

#include "base/utf.h"
#include "runtime/environment.h"

namespace brelmo {

std::optional<SecretText> read_environment_secret(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return SecretText(std::string_view(value));
}

std::optional<std::string> read_environment(std::string_view name) {
  std::optional<SecretText> value = read_environment_secret(name);
  if (!value) return std::nullopt;
  return std::string(value->view());
}

}  // namespace brelmo
