// The notification-area icon, its tooltip and its context menu.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include "base/handle_win32.h"
#include "runtime/agent_state.h"
#include "windows_ui/ui_state_win32.h"

namespace brelmo {

enum class TrayOperation { Add, Modify, Delete };

// The icon data with the current tooltip; every member not listed stays zero.
NOTIFYICONDATAW make_tray_icon_data(const AgentState& state, HICON icon, HWND window);

// Adds, modifies or deletes the icon; true when the shell call succeeded.
bool update_tray_icon(SharedState& shared, HICON icon, HWND window, TrayOperation operation,
                      const ShellNotifyIcon& shell = Shell_NotifyIconW);

// Adds the icon (start-up, "TaskbarCreated") and records the result in the UI state's tray. A failed add
// is tried again every 2 s, up to 5 times, before the window gives up on the tray; an add that
// fails because the icon is already there (a busy shell that timed out but still added it)
// counts as added. Once added, the icon asks for version-4 callbacks.
void add_tray_icon(UiState& ui, HWND window);

// WM_TIMER of the retry timer: one more attempt, or the end of the retries.
void retry_tray_icon(UiState& ui, HWND window);

// The icon's current tooltip, while it exists.
void modify_tray_icon(UiState& ui, HWND window);

// Removes the icon if it exists and stops retrying.
void remove_tray_icon(UiState& ui, HWND window);

// The greyed state lines, then "Ustawienia", "Informacje" and "Wyjście".
UniqueMenu build_tray_menu(const AgentState& state);

// Shows the menu at the cursor and posts the chosen command once the menu has closed.
void show_tray_menu(SharedState& shared, HWND window);

enum class TrayAction { None, Menu, Restore };

// What a tray callback event asks for. Version 4 sends WM_CONTEXTMENU after WM_RBUTTONUP for
// one right click, so only the former opens the menu there; NIN_SELECT (click) and
// NIN_KEYSELECT (Enter or Space on the icon) exist only there.
TrayAction tray_action(UINT event, bool version_4);

// The tray callback message: menu or restore as tray_action says.
void handle_tray_callback(SharedState& shared, HWND window, LPARAM lparam, bool version_4);

// Shows the window again and brings it to the front.
void restore_window(HWND window);

}  // namespace brelmo
