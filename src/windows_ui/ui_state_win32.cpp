#include "windows_ui/ui_state.h"

#include "base/utf.h"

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

std::wstring to_wide(std::string_view utf8) {
  const std::u16string wide = utf8_to_utf16(utf8);
  return std::wstring(wide.begin(), wide.end());
}

std::string from_wide(std::wstring_view text) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace brelmo
