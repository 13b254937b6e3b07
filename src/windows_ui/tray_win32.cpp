#include "windows_ui/tray_win32.h"

#include <cstring>

#include "base/utf_win32.h"
#include "windows_ui/controls.h"
#include "windows_ui/status_texts.h"
#include "windows_ui/ui_state_win32.h"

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

bool update_tray_icon(SharedState& shared, HICON icon, HWND window, TrayOperation operation,
                      const ShellNotifyIcon& shell) {
  NOTIFYICONDATAW data = make_tray_icon_data(snapshot_state(shared), icon, window);
  DWORD message = NIM_ADD;
  if (operation == TrayOperation::Modify) message = NIM_MODIFY;
  if (operation == TrayOperation::Delete) message = NIM_DELETE;
  return shell(message, &data) != FALSE;
}

namespace {

bool ask_for_version_4(HWND window, const ShellNotifyIcon& shell) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = 1;
  data.uVersion = NOTIFYICON_VERSION_4;
  return shell(NIM_SETVERSION, &data) != FALSE;
}

void try_add_tray_icon(UiState& ui, HWND window) {
  if (!ui.core.state) return;
  SharedState& shared = *ui.core.state;
  TrayIcon& tray = ui.tray;
  tray.window = window;
  // An add can time out in a busy shell that then adds the icon anyway; a later add fails for
  // an icon that exists, which a modify finds.
  tray.added = update_tray_icon(shared, ui.icon, window, TrayOperation::Add, tray.shell) ||
               update_tray_icon(shared, ui.icon, window, TrayOperation::Modify, tray.shell);
  if (tray.added) {
    tray.version_4 = ask_for_version_4(window, tray.shell);
    tray.retries_left = 0;
  }
  if (tray.added || tray.retries_left <= 0) {
    KillTimer(window, kTrayRetryTimerId);
  } else {
    SetTimer(window, kTrayRetryTimerId, kTrayRetryPeriodMs, nullptr);
  }
}

// NIM_DELETE needs only the window and the icon's id.
void delete_tray_icon(TrayIcon& tray) {
  if (tray.added) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = tray.window;
    data.uID = 1;
    tray.shell(NIM_DELETE, &data);
  }
  tray.added = false;
}

}  // namespace

TrayIcon::~TrayIcon() { delete_tray_icon(*this); }

void add_tray_icon(UiState& ui, HWND window) {
  ui.tray.retries_left = kTrayAddRetries;
  try_add_tray_icon(ui, window);
}

void retry_tray_icon(UiState& ui, HWND window) {
  if (ui.tray.added || ui.tray.retries_left <= 0) {
    KillTimer(window, kTrayRetryTimerId);
    return;
  }
  --ui.tray.retries_left;
  try_add_tray_icon(ui, window);
}

void modify_tray_icon(UiState& ui, HWND window) {
  if (ui.tray.added && ui.core.state) {
    update_tray_icon(*ui.core.state, ui.icon, window, TrayOperation::Modify, ui.tray.shell);
  }
}

void remove_tray_icon(UiState& ui, HWND window) {
  KillTimer(window, kTrayRetryTimerId);
  ui.tray.retries_left = 0;
  delete_tray_icon(ui.tray);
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
  // Without a task switch after the menu, the next menu opened from the tray would close at
  // once; posting a harmless message forces one (TrackPopupMenu's documented remedy).
  PostMessageW(window, WM_NULL, 0, 0);
  menu.reset();
  // Posted, so the command runs after the menu's own message loop has ended.
  if (chosen != 0) PostMessageW(window, WM_COMMAND, static_cast<WPARAM>(chosen), 0);
}

void restore_window(HWND window) {
  ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
}

TrayAction tray_action(UINT event, bool version_4) {
  switch (event) {
    case WM_CONTEXTMENU: return TrayAction::Menu;
    case WM_RBUTTONUP: return version_4 ? TrayAction::None : TrayAction::Menu;
    case WM_LBUTTONDBLCLK:
    case NIN_SELECT: return TrayAction::Restore;
    case NIN_KEYSELECT: return version_4 ? TrayAction::Restore : TrayAction::None;
    default: return TrayAction::None;
  }
}

void handle_tray_callback(SharedState& shared, HWND window, LPARAM lparam, bool version_4) {
  // Version 4 puts the icon's id in the high word; the event stays in the low word.
  switch (tray_action(LOWORD(lparam), version_4)) {
    case TrayAction::Menu: show_tray_menu(shared, window); break;
    case TrayAction::Restore: restore_window(window); break;
    case TrayAction::None: break;
  }
}

}  // namespace brelmo
