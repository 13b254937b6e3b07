// The once-a-second refresh of the window's texts, colours and enabled states.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "windows_ui/ui_state_win32.h"

namespace brelmo {

// Sets the window text only when it differs from the text last given, so unchanged
// controls never repaint. An unknown id is ignored.
void set_control_text(std::vector<Control>& controls, std::uint16_t id, const std::string& text);

// One state copy turned into texts, colours, enabled buttons and the tray tooltip.
void refresh_status(UiState& ui, HWND window);

}  // namespace brelmo
