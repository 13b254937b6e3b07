/*
 * Builds the live Win32 children from the design in controls.h. create_fonts makes the scaled
 * fonts that add_control attaches, so the fonts are created first. create_controls walks
 * window_items in order and expands row groups through add_rows, and each control lands in
 * ui.controls with its design rectangle, page, colours and id. layout_controls later moves each
 * entry and shows or hides it for the client size and page. control_colours hands out its colours,
 * and release_gdi_objects frees the brushes and fonts those steps made.
 */
#include "windows_ui/layout_win32.h"

#include "base/utf_win32.h"

namespace brelmo {
namespace {

// Static, and any value not listed, falls through to the STATIC class.
const wchar_t* class_name(ControlClass control_class) {
  switch (control_class) {
    case ControlClass::Button: return L"BUTTON";
    case ControlClass::Edit: return L"EDIT";
    case ControlClass::Static: break;
  }
  return L"STATIC";
}

// Only the owner-drawn buttons and the check box get WS_TABSTOP, so Tab skips statics and the
// read-only edit. Auto-scroll lets edit text longer than the field be scrolled instead of cut, and
// Plain adds nothing to WS_CHILD | WS_VISIBLE.
DWORD extra_style(ControlStyle style) {
  switch (style) {
    case ControlStyle::OwnerDrawn: return BS_OWNERDRAW | WS_TABSTOP;
    case ControlStyle::AutoCheckBox: return BS_AUTOCHECKBOX | WS_TABSTOP;
    case ControlStyle::ReadOnlyEdit: return WS_BORDER | ES_READONLY | ES_AUTOHSCROLL;
    case ControlStyle::Plain: break;
  }
  return 0;
}

}  // namespace

bool create_fonts(UiState& ui) {
  const std::span<const FontSpec, kFontCount> specs = font_specs();
  // Entry i of ui.fonts matches entry i of font_specs, which is the index ControlSpec::font picks.
  // Sizes are scaled, e.g. 16 at scale 1.25 gives 20 pixels.
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const std::wstring face = to_wide(font_face(specs[i].weight));
    // A negative height asks for the character height rather than the cell height.
    ui.fonts[i].reset(CreateFontW(-scale_design(specs[i].size, ui.scale), 0, 0, 0, specs[i].weight, FALSE, FALSE, FALSE,
                                  DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                  DEFAULT_PITCH, face.c_str()));
    // Stops at the first failure; fonts made before it stay in ui.fonts.
    if (!ui.fonts[i]) return false;
  }
  return true;
}

Control& add_control(UiState& ui, HWND parent, const wchar_t* control_class, std::string_view text, std::uint16_t id,
                     std::uint8_t page, const DesignRect& design_rect, std::uint8_t font, Rgb text_colour,
                     Rgb background, DWORD extra_style_bits) {
  const std::wstring wide_text = to_wide(text);
  Control control;
  // Created at 0 × 0 at the origin, because only layout_controls knows the client size. The id
  // travels in the HMENU slot, as a child identifier.
  control.hwnd =
      CreateWindowExW(0, control_class, wide_text.c_str(), extra_style_bits | WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                      reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  // A font is set only when the window exists and the index is within ui.fonts.
  if (control.hwnd != nullptr && font < ui.fonts.size()) {
    SendMessageW(control.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(ui.fonts[font].get()), TRUE);
  }
  control.text = std::string(text);
  control.design_rect = design_rect;
  // Each entry owns its own background brush; control_colours hands it out and release_gdi_objects
  // deletes it.
  control.background_brush.reset(CreateSolidBrush(to_colorref(background)));
  control.text_colour = to_colorref(text_colour);
  control.id = id;
  control.page = page;
  ui.controls.push_back(std::move(control));
  // The reference points into ui.controls; callers here use it at once to set id, before any
  // further add.
  return ui.controls.back();
}

void add_rows(UiState& ui, HWND parent, std::int32_t top, std::span<const RowText> rows, bool first_two_green) {
  // Labels and values become STATIC children with window identifier 0. The list id (201… or 211…)
  // is written to the entry afterwards, so lookups by id still find the values.
  for (const ControlSpec& spec : row_controls(RowGroup{top, rows, first_two_green})) {
    Control& control = add_control(ui, parent, L"STATIC", spec.text, 0, spec.page, spec.design_rect, spec.font,
                                   spec.text_colour, spec.background, 0);
    control.id = spec.id;
  }
}

void create_controls(UiState& ui, HWND parent) {
  for (const WindowItem& item : window_items()) {
    if (const auto* group = std::get_if<RowGroup>(&item)) {
      add_rows(ui, parent, group->top, group->rows, group->first_two_green);
      continue;
    }
    const ControlSpec& spec = std::get<ControlSpec>(item);
    // The window gets window_identifier(spec), which is 0 for statics, while the entry keeps
    // spec.id. The order of this loop is the Tab order.
    Control& control =
        add_control(ui, parent, class_name(spec.control_class), spec.text, window_identifier(spec), spec.page,
                    spec.design_rect, spec.font, spec.text_colour, spec.background, extra_style(spec.style));
    control.id = spec.id;
  }
}

PixelRect settings_work_area() {
  RECT work{};
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // Uses the monitor holding the design position (80, 60), or the primary one. If its info cannot
  // be read, the system work area is used. If that fails too, the empty rectangle makes
  // fit_settings_window keep the DPI scale.
  HMONITOR monitor = MonitorFromPoint(POINT{kWindowLeft, kWindowTop}, MONITOR_DEFAULTTOPRIMARY);
  if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) {
    work = info.rcWork;
  } else if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
    return PixelRect{};
  }
  return PixelRect{.x = work.left, .y = work.top, .w = work.right - work.left, .h = work.bottom - work.top};
}

void layout_controls(UiState& ui, HWND window) {
  RECT client{};
  // The client origin is 0, 0, so right and bottom are the width and height that bottom- and
  // right-anchored design rects resolve against.
  GetClientRect(window, &client);
  for (const Control& control : ui.controls) {
    const PixelRect rect = layout_rect(control.design_rect, client.right, client.bottom, ui.scale);
    MoveWindow(control.hwnd, rect.x, rect.y, rect.w, rect.h, TRUE);
    // Visibility is set on every layout, so a page switch is a relayout.
    ShowWindow(control.hwnd, is_shown_on_page(control.page, ui.page) ? SW_SHOW : SW_HIDE);
  }
  // Erases the whole client so the bands and the page's cards repaint for the new size or page.
  InvalidateRect(window, nullptr, TRUE);
}

HBRUSH control_colours(UiState& ui, HDC dc, HWND control_window) {
  Control* control = find_control_by_window(ui.controls, control_window);
  if (control == nullptr) return nullptr;
  SetTextColor(dc, control->text_colour);
  // Transparent mode leaves the returned brush behind the text instead of the DC's background
  // colour.
  SetBkMode(dc, TRANSPARENT);
  return control->background_brush.get();
}

void release_gdi_objects(UiState& ui) {
  // Only GDI objects go; the entries and their windows remain.
  for (Control& control : ui.controls) control.background_brush.reset();
  for (UniqueFont& font : ui.fonts) font.reset();
}

}  // namespace brelmo
