// settings.json: the one user setting, whether the agent starts with Windows. The registry
// entry decides what happens at logon; the file records the last choice saved.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "storage/autostart.h"

namespace brelmo {

struct Settings {
  bool start_with_windows = false;
};

inline constexpr const char* kSettingsFileName = "settings.json";

inline constexpr const char* kSettingsCaption = "Ustawienia";
inline constexpr const char* kSettingsSaved = "Zapisano ustawienie autostartu.";
inline constexpr const char* kSettingsFormatFailed = "Błąd formatu danych.";
inline constexpr const char* kSettingsWriteFailed = "Nie można zapisać ustawień.";

// The autostart entry as the save sees it; the real one is the Run key.
struct AutostartAccess {
  std::function<std::optional<AutostartEntry>()> read;  // nullopt: present but unreadable
  std::function<MessageResult(bool enabled)> set;
  std::function<MessageResult(const AutostartEntry& previous)> restore;
};

// Applies the choice to the autostart entry, then writes settings.json atomically. Any
// failure puts the entry back exactly as it was before (type and bytes, or no value); an
// entry that could not be read beforehand is left as the failed save left it. Logs
// "Settings.Saved" or "Settings.SaveFailed"; the returned message is what the window shows.
MessageResult save_settings_with(const std::filesystem::path& data_directory, bool start_with_windows,
                                 const AutostartAccess& autostart);

// save_settings_with over the real Run key. Windows only.
MessageResult save_settings(const std::filesystem::path& data_directory, bool start_with_windows);

// "{\n  \"StartWithWindows\": true\n}" (30 bytes; 31 for false).
Result<std::string, std::string> serialize_settings(const Settings& settings);

// Leading U+FEFF characters stripped, unknown keys skipped; anything unreadable, including a
// missing or non-boolean "StartWithWindows", reads as false.
Settings parse_settings(std::string_view text);

// For start-up: reads settings.json, never fails. Nothing depends on the value.
Settings load_settings(const std::filesystem::path& data_directory);

}  // namespace brelmo
