// Environment variables as UTF-8: the enrolment token and the proxy settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/secret.h"

namespace brelmo {

// Nothing when the variable is unset or its value is not valid Unicode (an unpaired
// surrogate on Windows, invalid UTF-8 elsewhere). An empty value is a value.
std::optional<SecretText> read_environment_secret(std::string_view name);

std::optional<std::string> read_environment(std::string_view name);

}  // namespace brelmo
