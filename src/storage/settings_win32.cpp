/*
 * Binds the settings save to the real Run-key functions and reports the result in a message box.
 */
#include "storage/settings_win32.h"

#include "base/utf_win32.h"
#include "storage/autostart.h"
#include "storage/settings.h"

namespace brelmo {

MessageResult save_settings(const std::filesystem::path& data_directory, bool start_with_windows) {
  return save_settings_with(data_directory, start_with_windows,
                            AutostartAccess{read_autostart_entry, set_autostart, restore_autostart_entry});
}

void show_settings_outcome(HWND owner, const MessageResult& outcome) {
  // Success always shows the fixed saved text rather than anything from the result; failure shows
  // the result's error message.
  const std::wstring text = to_wide(outcome ? std::string_view(kSettingsSaved) : std::string_view(outcome.error()));
  const std::wstring caption = to_wide(kSettingsCaption);
  MessageBoxW(owner, text.c_str(), caption.c_str(), outcome ? MB_ICONINFORMATION : MB_ICONERROR);
}

}  // namespace brelmo
