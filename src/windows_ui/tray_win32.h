// The notification-area icon, its tooltip and its context menu.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include "base/handle_win32.h"
#include "runtime/agent_state.h"

namespace brelmo {

enum class TrayOperation { Add, Modify, Delete };

// The icon data with the current tooltip; every member not listed stays zero.
NOTIFYICONDATAW make_tray_icon_data(const AgentState& state, HICON icon, HWND window);

// Adds, modifies or deletes the icon; true when Shell_NotifyIconW succeeded.
bool update_tray_icon(SharedState& shared, HICON icon, HWND window, TrayOperation operation);

// The greyed state lines, then "Ustawienia", "Informacje" and "Wyjście".
UniqueMenu build_tray_menu(const AgentState& state);

// Shows the menu at the cursor and posts the chosen command once the menu has closed.
void show_tray_menu(SharedState& shared, HWND window);

// The tray callback message: menu on right click, restore on double click or selection.
void handle_tray_callback(SharedState& shared, HWND window, LPARAM lparam);

// Shows the window again and brings it to the front.
void restore_window(HWND window);

}  // namespace brelmo
