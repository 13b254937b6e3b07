/*
 * Carries out the window's commands. run_command maps identifiers to page switches, the settings
 * save, the pairing request, clipboard copies, hiding and the tray menu items. Reads of the agent
 * state hold the state's mutex only long enough to copy a single value. ui.agent_stopped ensures
 * that stop_agent_once reaches stop_agent no more than once.
 */
#include "windows_ui/commands_win32.h"

#include <chrono>
#include <cstring>
#include <mutex>

#include "base/handle_win32.h"
#include "base/utf_win32.h"
#include "storage/settings.h"
#include "storage/settings_win32.h"
#include "windows_ui/layout_win32.h"
#include "windows_ui/status_texts.h"
#include "windows_ui/tray_win32.h"

namespace brelmo {
namespace {

// Open for exactly as long as the object lives.
class ClipboardSession {
 public:
  // OpenClipboard fails while another window has the clipboard open; open_ then stays false and
  // the destructor closes nothing.
  explicit ClipboardSession(HWND window) noexcept : open_(OpenClipboard(window) != FALSE) {}
  ClipboardSession(const ClipboardSession&) = delete;
  ClipboardSession& operator=(const ClipboardSession&) = delete;
  ~ClipboardSession() {
    if (open_) CloseClipboard();
  }
  bool open() const noexcept { return open_; }

 private:
  bool open_;
};

void show_box(HWND window, std::string_view text, std::string_view caption, UINT icon) {
  MessageBoxW(window, to_wide(text).c_str(), to_wide(caption).c_str(), icon);
}

void save_autostart_setting(UiState& ui, HWND window) {
  Control* check_box = find_control(ui.controls, kAutostartCheckId);
  // A missing check box counts as unchecked, so the save then records false.
  const bool wanted = check_box != nullptr && SendMessageW(check_box->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
  show_settings_outcome(window, save_settings(ui.core.data_directory, wanted));
}

void request_pairing(UiState& ui, HWND window) {
  // With no state object, the agent counts as not connected and only the information box appears.
  bool connected = false;
  if (ui.core.state) {
    std::lock_guard<std::mutex> guard(ui.core.state->lock);
    connected = ui.core.state->state.connected;
  }
  if (connected) {
    request_pairing_code(ui.core.requests);
  } else {
    show_box(window, kPairingNeedsConnectionBoxText, kPairingCaption, MB_ICONINFORMATION);
  }
}

std::string device_id_to_copy(UiState& ui) {
  if (!ui.core.state) return {};
  std::lock_guard<std::mutex> guard(ui.core.state->lock);
  return ui.core.state->state.device_id_text;
}

std::string pairing_code_to_copy(UiState& ui) {
  if (!ui.core.state) return {};
  // The time is read before the lock is taken, to keep the critical section short.
  const UtcTime now = system_utc_now();
  std::lock_guard<std::mutex> guard(ui.core.state->lock);
  // An expired or absent code becomes "", which copy_to_clipboard ignores.
  return valid_pairing_code(ui.core.state->state, now).value_or("");
}

}  // namespace

void copy_to_clipboard(HWND window, const std::string& text) {
  if (text.empty()) return;
  ClipboardSession clipboard(window);
  if (!clipboard.open()) return;
  const std::wstring wide = to_wide(text);
  // Includes the terminator, e.g. "ABC" is 4 wide characters, which is 8 bytes.
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  UniqueGlobalMemory memory(GlobalAlloc(GMEM_MOVEABLE, bytes));
  if (!memory) return;
  void* target = GlobalLock(memory.get());
  // On these early returns, UniqueGlobalMemory frees the block and the session closes the
  // clipboard.
  if (target == nullptr) return;
  std::memcpy(target, wide.c_str(), bytes);
  GlobalUnlock(memory.get());
  // The clipboard is emptied only once the data is ready, so a failed allocation or lock leaves
  // the old contents in place.
  EmptyClipboard();
  // On success the clipboard owns the memory.
  if (SetClipboardData(CF_UNICODETEXT, memory.get()) != nullptr) (void)memory.release();
}

void show_page(UiState& ui, HWND window, std::uint8_t page, std::uint16_t nav_button_id) {
  ui.page = page;
  layout_controls(ui, window);
  // The navigation buttons neither move nor change visibility, so invalidating the parent
  // alone would leave both drawn in their old current/other colours.
  for (const std::uint16_t id : {std::uint16_t{kNavStatusId}, std::uint16_t{kNavPairingId}}) {
    if (Control* button = find_control(ui.controls, id)) InvalidateRect(button->hwnd, nullptr, TRUE);
  }
  if (Control* button = find_control(ui.controls, nav_button_id)) SetFocus(button->hwnd);
}

void hide_to_tray(UiState& ui, HWND window) {
  if (ui.tray.added) {
    ShowWindow(window, SW_HIDE);
  } else {
    DestroyWindow(window);
  }
}

void stop_agent_once(UiState& ui) {
  // The flag is set before the call, so a second call returns at once.
  if (ui.agent_stopped) return;
  ui.agent_stopped = true;
  stop_agent(ui.core);
}

void end_session(UiState& ui, HWND window) {
  DestroyWindow(window);
  stop_agent_once(ui);
}

void run_command(UiState& ui, HWND window, std::uint16_t command) {
  switch (command) {
    case kNavStatusId: show_page(ui, window, kPageStatus, kNavStatusId); break;
    case kNavPairingId: show_page(ui, window, kPagePairing, kNavPairingId); break;
    case kSaveSettingsId: save_autostart_setting(ui, window); break;
    case kRequestPairingId: request_pairing(ui, window); break;
    case kCopyDeviceIdId: copy_to_clipboard(window, device_id_to_copy(ui)); break;
    case kCopyCodeId: copy_to_clipboard(window, pairing_code_to_copy(ui)); break;
    case kHideToTrayId: hide_to_tray(ui, window); break;
    case kTrayRestoreId: restore_window(window); break;
    case kTrayAboutId: show_box(window, about_text(), kAboutCaption, MB_ICONINFORMATION); break;
    case kTrayExitId: DestroyWindow(window); break;
    default: break;
  }
}

}  // namespace brelmo
