#include "windows_ui/tray_win32.h"

#include <cstring>

#include "windows_ui/controls.h"
#include "windows_ui/status_texts.h"
#include "windows_ui/ui_state.h"

namespace brelmo {

// The full current structure: older, shorter layouts would drop the tooltip's tail.
static_assert(sizeof(NOTIFYICONDATAW) == 976, "NOTIFYICONDATAW must have its current 976-byte layout");

NOTIFYICONDATAW make_tray_icon_data(const AgentState& state, HICON icon, HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = 1;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayCallbackMessage;
  data.hIcon = icon;
  const std::u16string tooltip = tray_tooltip(state);
  std::memcpy(data.szTip, tooltip.data(), tooltip.size() * sizeof(char16_t));
  data.szTip[tooltip.size()] = L'\0';
  return data;
}

bool update_tray_icon(SharedState& shared, HICON icon, HWND window, TrayOperation operation) {
  NOTIFYICONDATAW data = make_tray_icon_data(snapshot_state(shared), icon, window);
  DWORD message = NIM_ADD;
  if (operation == TrayOperation::Modify) message = NIM_MODIFY;
  if (operation == TrayOperation::Delete) message = NIM_DELETE;
  return Shell_NotifyIconW(message, &data) != FALSE;
}

UniqueMenu build_tray_menu(const AgentState& state) {
  UniqueMenu menu(CreatePopupMenu());
  if (!menu) return menu;
  HMENU m = menu.get();
  AppendMenuW(m, MF_STRING | MF_GRAYED, 0, to_wide(tray_server_line(state)).c_str());
  AppendMenuW(m, MF_STRING | MF_GRAYED, 0, to_wide(tray_preview_line(state)).c_str());
  AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(m, MF_STRING, kTrayRestoreId, L"Ustawienia");
  AppendMenuW(m, MF_STRING, kTrayAboutId, L"Informacje");
  AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(m, MF_STRING, kTrayExitId, L"Wyjście");
  return menu;
}

void show_tray_menu(SharedState& shared, HWND window) {
  UniqueMenu menu = build_tray_menu(snapshot_state(shared));
  if (!menu) return;
  POINT cursor{};
  GetCursorPos(&cursor);
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(window);
  const BOOL chosen =
      TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, nullptr);
  menu.reset();
  // Posted, so the command runs after the menu's own message loop has ended.
  if (chosen != 0) PostMessageW(window, WM_COMMAND, static_cast<WPARAM>(chosen), 0);
}

void restore_window(HWND window) {
  ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
}

void handle_tray_callback(SharedState& shared, HWND window, LPARAM lparam) {
  switch (LOWORD(lparam)) {
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU:
      show_tray_menu(shared, window);
      break;
    case WM_LBUTTONDBLCLK:
    case NIN_SELECT:
      restore_window(window);
      break;
    default:
      break;
  }
}

}  // namespace brelmo
