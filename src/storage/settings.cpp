/*
 * Saves and loads the autostart setting. A save first applies the choice through the
 * AutostartAccess callbacks, then writes settings.json to a temporary file in the same directory
 * and commits it over the target. On failure it restores the entry that was read before the save,
 * and it logs either outcome. Parsing and loading never fail: anything unreadable yields default
 * Settings, which means false.
 */
#include "storage/settings.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

#include "base/utf.h"
#include "storage/daily_log.h"
#include "storage/files.h"

namespace brelmo {
namespace {

MessageResult apply_and_write(const std::filesystem::path& data_directory, bool start_with_windows,
                              const AutostartAccess& autostart) {
  if (MessageResult applied = autostart.set(start_with_windows); !applied) return applied;

  const std::filesystem::path path = data_directory / kSettingsFileName;
  const std::filesystem::path directory = path.parent_path();
  // Example: an empty data_directory makes the path plain "settings.json", whose parent is empty.
  // The save then stops here after the entry was already set, and the caller puts the entry back.
  if (directory.empty()) return fail(std::string(kNoDataDirectory));
  if (!ensure_directory(directory)) return fail(std::string(kDataDirectoryCreateFailed));

  const Result<std::string, std::string> bytes = serialize_settings(Settings{start_with_windows});
  if (!bytes) return fail(bytes.error());

  const std::filesystem::path temp_path = directory / temp_file_name("settings");
  // A failed temp write returns its own message unchanged; only a failed commit is mapped to
  // kSettingsWriteFailed.
  if (MessageResult written = write_temp_file(temp_path, *bytes); !written) return written;
  if (!commit_temp_file(temp_path, path, true)) return fail(std::string(kSettingsWriteFailed));
  return Ok{};
}

}  // namespace

MessageResult save_settings_with(const std::filesystem::path& data_directory, bool start_with_windows,
                                 const AutostartAccess& autostart) {
  // The value itself, not whether it is ours: another program's entry must survive a failure.
  const std::optional<AutostartEntry> previous = autostart.read();
  MessageResult outcome = apply_and_write(data_directory, start_with_windows, autostart);
  if (outcome) {
    append_log_event(data_directory, "Settings.Saved");
  } else {
    // Also after a failed set: a half-applied registry change is put back too.
    if (previous) {
      // The restore outcome is dropped, so the caller sees the original failure and not whether
      // the rollback worked.
      [[maybe_unused]] const MessageResult restored = autostart.restore(*previous);
    }
    append_log_event(data_directory, "Settings.SaveFailed");
  }
  return outcome;
}

Result<std::string, std::string> serialize_settings(const Settings& settings) {
  try {
    nlohmann::ordered_json record;
    record["StartWithWindows"] = settings.start_with_windows;
    return record.dump(2);
  } catch (...) {
    return fail(std::string(kSettingsFormatFailed));
  }
}

Settings parse_settings(std::string_view text) {
  text = strip_byte_order_marks(text);
  try {
    // With exceptions disabled, a syntax error yields a discarded value, which is not an object
    // and so reads as default Settings.
    const nlohmann::json record = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!record.is_object()) return {};
    const auto member = record.find("StartWithWindows");
    if (member == record.end() || !member->is_boolean()) return {};
    return Settings{member->get<bool>()};
  } catch (...) {
    return {};
  }
}

Settings load_settings(const std::filesystem::path& data_directory) {
  try {
    std::ifstream file(data_directory / kSettingsFileName, std::ios::binary);
    if (!file) return {};
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Reading to the end sets eof and fail, so only bad, a real read error, is checked here.
    if (file.bad()) return {};
    return parse_settings(text);
  } catch (...) {
    return {};
  }
}

}  // namespace brelmo
