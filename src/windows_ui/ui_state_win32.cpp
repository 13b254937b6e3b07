/*
 * Linear searches of the control list, by id or by window handle; the first match wins, and null
 * is returned when none matches.
 */
#include "windows_ui/ui_state_win32.h"

namespace brelmo {

Control* find_control(std::vector<Control>& controls, std::uint16_t id) {
  for (Control& control : controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

Control* find_control_by_window(std::vector<Control>& controls, HWND hwnd) {
  for (Control& control : controls) {
    if (control.hwnd == hwnd) return &control;
  }
  return nullptr;
}

}  // namespace brelmo
