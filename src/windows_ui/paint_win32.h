// WM_PAINT and WM_DRAWITEM of the settings window.
#pragma once

#include <windows.h>

#include "windows_ui/ui_state_win32.h"

namespace brelmo {

// Background bands, badge and the cards of the current page.
void paint_window(UiState& ui, HWND window);

// One owner-drawn navigation, primary or secondary button.
void draw_button(UiState& ui, const DRAWITEMSTRUCT& item);

}  // namespace brelmo
