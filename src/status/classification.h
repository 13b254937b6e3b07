// Friendly application names, application types and game confidence for the foreground
// program, from its short name, window title, image path and version strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "status/activity.h"

namespace brelmo {

inline constexpr const char* kUnknownApplicationName = "Nieznana aplikacja";
inline constexpr const char* kUntitledWindowTitle = "(brak tytułu)";

struct ApplicationClassification {
  std::string friendly_name;
  ApplicationType type = ApplicationType::Unknown;
  std::uint32_t game_confidence = 0;
};

// short_name: the executable's file name without a final lowercase ".exe".
// version_strings: empty, or the product name followed by the file description.
// May look at the disk once (the "<short name>_Data" folder beside the executable).
ApplicationClassification classify_application(std::string_view short_name, std::string_view window_title,
                                               std::string_view image_path,
                                               const std::vector<std::string>& version_strings);

// Turns a folder or executable name into words: platform and store suffixes dropped,
// camel case and separators split. Never empty.
std::string prettify_application_name(std::string_view text);

// Splits on Unicode white space and joins the non-empty pieces with single spaces.
std::string normalize_whitespace(std::string_view text);

}  // namespace brelmo
