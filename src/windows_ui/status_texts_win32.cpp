/*
 * Applies a StatusView to the window's controls. refresh_status copies the shared state, builds
 * the view, pushes texts, colours and enabled states in that order, then updates the tray tooltip.
 * Each setter finds its control by id and does nothing for an unknown id. The text and colour
 * setters compare against the value cached in Control, so a refresh that changes nothing repaints
 * nothing.
 */
#include "windows_ui/status_texts_win32.h"

#include <chrono>

#include "base/utf_win32.h"
#include "windows_ui/status_texts.h"
#include "windows_ui/tray_win32.h"

namespace brelmo {
namespace {

void set_text_colour(std::vector<Control>& controls, std::uint16_t id, Rgb colour) {
  Control* control = find_control(controls, id);
  const COLORREF wanted = to_colorref(colour);
  // The cached colour is compared first; only a real change stores it and invalidates the control,
  // with erase requested so the old text is cleared.
  if (control == nullptr || control->text_colour == wanted) return;
  control->text_colour = wanted;
  InvalidateRect(control->hwnd, nullptr, TRUE);
}

void enable_control(std::vector<Control>& controls, std::uint16_t id, bool enabled) {
  if (Control* control = find_control(controls, id)) EnableWindow(control->hwnd, enabled ? TRUE : FALSE);
}

}  // namespace

void set_control_text(std::vector<Control>& controls, std::uint16_t id, const std::string& text) {
  Control* control = find_control(controls, id);
  if (control == nullptr || control->text == text) return;
  SetWindowTextW(control->hwnd, to_wide(text).c_str());
  // The cache holds the UTF-8 text and is updated only after the window text is set, so the next
  // comparison is made against what the control shows.
  control->text = text;
}

void refresh_status(UiState& ui, HWND window) {
  // Without shared state there is nothing to show, and the tray is not touched either.
  if (!ui.core.state) return;
  // Every row below comes from this single copy, taken once per refresh.
  const AgentState state = snapshot_state(*ui.core.state);
  const UtcTime now = system_utc_now();
  const StatusView view = build_status_view(state, now, local_offset_minutes);
  for (const ControlText& entry : view.texts) set_control_text(ui.controls, entry.id, entry.text);
  set_text_colour(ui.controls, kConnectionRowId, view.connection_colour);
  set_text_colour(ui.controls, kPreviewRowId, view.preview_colour);
  enable_control(ui.controls, kRequestPairingId, view.pairing_request_enabled);
  enable_control(ui.controls, kCopyCodeId, view.copy_code_enabled);
  // update_tray_icon takes its own snapshot of the shared state, so the tooltip can come from a
  // copy taken slightly later than the rows above.
  modify_tray_icon(ui, window);
}

}  // namespace brelmo
