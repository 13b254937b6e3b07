// Fonts, child controls and their placement for the current DPI and client size.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "windows_ui/ui_state_win32.h"

namespace brelmo {

// The six fonts at the window's scale; false when one cannot be created.
bool create_fonts(UiState& ui);

// Creates one child control (at 0 × 0 until the first layout) and appends its entry.
Control& add_control(UiState& ui, HWND parent, const wchar_t* control_class, std::string_view text, std::uint16_t id,
                     std::uint8_t page, const DesignRect& design_rect, std::uint8_t font, Rgb text_colour,
                     Rgb background, DWORD extra_style);

// A label and a value per row; the values get ids 201… (first_two_green) or 211….
void add_rows(UiState& ui, HWND parent, std::int32_t top, std::span<const RowText> rows, bool first_two_green);

// Every control of the window, in creation (and Tab) order.
void create_controls(UiState& ui, HWND parent);

// The work area (screen without the taskbar) of the monitor at the window's place, (80, 60),
// in device pixels; empty when it cannot be read.
PixelRect settings_work_area();

// Places and shows or hides every control for the client size and page, then repaints.
void layout_controls(UiState& ui, HWND window);

// WM_CTLCOLORSTATIC/EDIT/BTN: the control's colours, or null for a handle not in the list.
HBRUSH control_colours(UiState& ui, HDC dc, HWND control);

// Deletes the brushes, then the fonts.
void release_gdi_objects(UiState& ui);

}  // namespace brelmo
