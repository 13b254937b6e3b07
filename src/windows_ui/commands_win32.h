// What the buttons and the tray menu do.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "windows_ui/ui_state_win32.h"

namespace brelmo {

// Puts the text on the clipboard as CF_UNICODETEXT; an empty text or a busy clipboard
// leaves it unchanged, silently.
void copy_to_clipboard(HWND window, const std::string& text);

// Switches to page 1 (Status) or 2 (Parowanie) and focuses its navigation button.
void show_page(UiState& ui, HWND window, std::uint8_t page, std::uint16_t nav_button_id);

// Hides while the tray icon can bring the window back; otherwise ends the program.
void hide_to_tray(UiState& ui, HWND window);

// WM_COMMAND by the low word of wParam; unknown identifiers do nothing.
void run_command(UiState& ui, HWND window, std::uint16_t command);

// stop_agent, once: a session end runs it early, and the normal path after the message loop
// then has nothing left to do.
void stop_agent_once(UiState& ui);

// WM_ENDSESSION with wParam TRUE. Windows may end the process as soon as the handler returns,
// so the whole shut-down runs here: the window goes (tray icon removed, timers killed, quit
// posted), then the agent stops (stop flag, joins, "Agent.Stopped").
void end_session(UiState& ui, HWND window);

}  // namespace brelmo
