// Starting with Windows through the per-user Run key; the settings save is its only writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brelmo {

inline constexpr const char* kAutostartAccessDenied = "Brak dostępu do autostartu Windows.";
inline constexpr const char* kExecutablePathUnknown = "Nie można ustalić pliku EXE.";
inline constexpr const char* kAutostartChangeFailed = "Nie można zmienić autostartu.";

// The quoted program path followed by " --startup".
std::string autostart_command_line(std::string_view executable_path);

// Same length in UTF-8 bytes and equal when A-Z are compared without case; every other
// character, non-ASCII letters included, must match exactly.
bool autostart_command_matches(std::string_view stored, std::string_view expected);

// Whether HKCU\...\Run holds a REG_SZ "Brelmo.Agent" that starts this very executable. Every
// problem reads as false. Windows only.
bool is_autostart_enabled();

// Writes or removes the Run value; removing an absent value succeeds. Windows only.
MessageResult set_autostart(bool enabled);

// The running executable's full path (long paths included) in UTF-8, with U+FFFD for
// unpaired surrogates. Windows only.
std::optional<std::string> running_executable_path();

}  // namespace brelmo
