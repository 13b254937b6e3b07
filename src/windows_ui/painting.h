// The window's own drawing as device-pixel shapes: background bands, badge, cards, and the
// looks of the owner-drawn buttons.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "windows_ui/controls.h"

namespace brelmo {

// Left, top, right, bottom in device pixels, as GDI takes them.
struct PixelBox {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

enum class ShapeKind : std::uint8_t { Fill, RoundRect, Ellipse };

struct Shape {
  ShapeKind kind = ShapeKind::Fill;
  PixelBox box;
  Rgb fill;
  Rgb pen;                  // RoundRect and Ellipse only
  std::int32_t corner = 0;  // RoundRect only: ellipse width and height
  friend bool operator==(const Shape&, const Shape&) = default;
};

// In painting order, for a client area of width × height device pixels.
std::vector<Shape> background_shapes(std::int32_t width, std::int32_t height, double scale, std::uint8_t page);

// Where the badge text is drawn (single line, vertically centred, left-aligned).
PixelBox badge_text_box(std::int32_t width, double scale);

enum class ButtonKind : std::uint8_t { Navigation, Primary, Secondary };

struct ButtonLook {
  ButtonKind kind = ButtonKind::Secondary;
  Rgb fill;
  std::optional<Rgb> border;
  Rgb text;
  std::int32_t text_inset = 0;  // device pixels from the left edge; navigation only
  bool centred = true;
};

ButtonLook button_look(std::uint16_t id, std::uint8_t current_page, bool pressed, double scale);

}  // namespace brelmo
