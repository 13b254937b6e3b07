// Starting with Windows through the per-user Run key; the settings save is its only writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The "Brelmo.Agent" Run value exactly as stored, which may be another program's entry (another
// copy, other arguments, another type): a failed save must put back these bytes, not our idea
// of them.
struct AutostartEntry {
  bool present = false;
  std::uint32_t type = 0;  // REG_SZ, REG_EXPAND_SZ, ... as stored
  std::vector<std::uint8_t> data;
  friend bool operator==(const AutostartEntry&, const AutostartEntry&) = default;
};

// The value as it is now; nullopt when it exists but cannot be read. Windows only.
std::optional<AutostartEntry> read_autostart_entry();

// Puts back an entry read before: the same type and bytes, or no value at all. Windows only.
MessageResult restore_autostart_entry(const AutostartEntry& entry);

// The running executable's full path (long paths included) in UTF-8, with U+FFFD for
// unpaired surrogates. Windows only.
std::optional<std::string> running_executable_path();

}  // namespace brelmo
