/*
 * Draws with GDI the shapes and button looks computed in painting.cpp. paint_window draws
 * background_shapes in order and puts the badge text on top. draw_button paints one owner-drawn
 * button from button_look. Brushes and pens are held in owners scoped to each draw, and all text
 * uses ui.fonts[1]. The badge text depends on the shared core state, read under its mutex.
 */
#include "windows_ui/paint_win32.h"

#include <mutex>

#include "base/utf_win32.h"
#include "windows_ui/painting.h"
#include "windows_ui/status_texts.h"

namespace brelmo {
namespace {

RECT to_rect(const PixelBox& box) {
  return RECT{.left = box.left, .top = box.top, .right = box.right, .bottom = box.bottom};
}

void fill_box(HDC dc, const PixelBox& box, Rgb colour) {
  UniqueBrush brush(CreateSolidBrush(to_colorref(colour)));
  // If the brush cannot be made, the box is left unpainted.
  if (!brush) return;
  const RECT rect = to_rect(box);
  FillRect(dc, &rect, brush.get());
}

void draw_outlined(HDC dc, const Shape& shape) {
  UniqueBrush brush(CreateSolidBrush(to_colorref(shape.fill)));
  UniquePen pen(CreatePen(PS_SOLID, 1, to_colorref(shape.pen)));
  if (!brush || !pen) return;
  // The selections are declared after the brush and pen, so they end before the objects they
  // select.
  ScopedSelect select_brush(dc, brush.get());
  ScopedSelect select_pen(dc, pen.get());
  const PixelBox& b = shape.box;
  if (shape.kind == ShapeKind::RoundRect) {
    // corner gives both the width and the height of the corner ellipse.
    RoundRect(dc, b.left, b.top, b.right, b.bottom, shape.corner, shape.corner);
  } else {
    Ellipse(dc, b.left, b.top, b.right, b.bottom);
  }
}

bool has_identity_error(UiState& ui) {
  // No state to read counts as needing attention.
  if (!ui.core.state) return true;
  // The lock is held only for this one check.
  std::lock_guard<std::mutex> guard(ui.core.state->lock);
  return ui.core.state->state.identity_error.has_value();
}

void draw_badge_text(UiState& ui, HDC dc, std::int32_t width) {
  ScopedSelect select_font(dc, ui.fonts[1].get());
  SetTextColor(dc, to_colorref(kWhite));
  SetBkMode(dc, TRANSPARENT);
  std::wstring text = to_wide(badge_text(has_identity_error(ui)));
  // The box spans the same rows as the badge pill, so vertical centring puts the text inside it.
  RECT rect = to_rect(badge_text_box(width, ui.scale));
  DrawTextW(dc, text.data(), static_cast<int>(text.size()), &rect, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
}

}  // namespace

void paint_window(UiState& ui, HWND window) {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(window, &paint);
  // Without a DC nothing is drawn.
  if (dc == nullptr) return;
  RECT client{};
  GetClientRect(window, &client);
  // Fill shapes use FillRect with no outline; the other shapes get an outline in their pen colour.
  for (const Shape& shape : background_shapes(client.right, client.bottom, ui.scale, ui.page)) {
    if (shape.kind == ShapeKind::Fill) {
      fill_box(dc, shape.box, shape.fill);
    } else {
      draw_outlined(dc, shape);
    }
  }
  // Drawn last so the text lies on top of the green pill.
  draw_badge_text(ui, dc, client.right);
  EndPaint(window, &paint);
}

void draw_button(UiState& ui, const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const ButtonLook look = button_look(static_cast<std::uint16_t>(item.CtlID), ui.page, pressed, ui.scale);
  RECT rect = item.rcItem;
  // The fill goes down first. With a border, Rectangle redraws the same fill inside a one-pixel
  // pen outline. Navigation buttons have no border and stay flat.
  fill_box(dc, {rect.left, rect.top, rect.right, rect.bottom}, look.fill);
  if (look.border) {
    UniquePen pen(CreatePen(PS_SOLID, 1, to_colorref(*look.border)));
    UniqueBrush brush(CreateSolidBrush(to_colorref(look.fill)));
    if (pen && brush) {
      ScopedSelect select_pen(dc, pen.get());
      ScopedSelect select_brush(dc, brush.get());
      Rectangle(dc, rect.left, rect.top, rect.right, rect.bottom);
    }
  }

  wchar_t text[256] = {};
  // At most 255 characters are read, and length limits what DrawTextW draws.
  const int length = GetWindowTextW(item.hwndItem, text, 256);
  {
    ScopedSelect select_font(dc, ui.fonts[1].get());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, to_colorref(look.text));
    RECT text_rect = rect;
    // text_inset is nonzero only for navigation buttons.
    text_rect.left += look.text_inset;
    const UINT alignment = look.centred ? DT_CENTER : DT_LEFT;
    DrawTextW(dc, text, length, &text_rect, DT_SINGLELINE | DT_VCENTER | alignment);
  }

  // Shown only when the button has focus and focus rectangles are not hidden. It sits 4 design
  // units inside the edge, e.g. 5 pixels at scale 1.25.
  if ((item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0) {
    const std::int32_t inset = scale_design(4, ui.scale);
    RECT focus = rect;
    InflateRect(&focus, -inset, -inset);
    DrawFocusRect(dc, &focus);
  }
}

}  // namespace brelmo
