/*
 * Computes, without GDI calls, the device-pixel geometry and colours that paint_win32.cpp draws.
 * That covers the background bands and badge for a client size, the cards of the current page, and
 * each owner-drawn button's colours. Every design measure goes through scale_design, the same
 * rounding the controls' rectangles use.
 */
#include "windows_ui/painting.h"

namespace brelmo {
namespace {

constexpr Rgb kSeparator{201, 217, 240};
constexpr Rgb kFrameLine{220, 230, 245};
constexpr Rgb kBadgeGreen{22, 101, 52};
constexpr Rgb kBadgeDot{134, 239, 172};
constexpr Rgb kNavCurrentFill{213, 227, 249};
constexpr Rgb kNavOtherText{82, 107, 152};
constexpr Rgb kPrimaryFill{37, 99, 235};
constexpr Rgb kPrimaryPressed{29, 78, 216};
constexpr Rgb kSecondaryFill{241, 245, 249};
constexpr Rgb kSecondaryPressed{226, 232, 240};
constexpr Rgb kSecondaryBorder{203, 213, 225};

// One card's vertical extent in design units; all cards share the horizontal extent.
struct CardSpan {
  std::int32_t top;
  std::int32_t bottom;
};

constexpr CardSpan kStatusCards[] = {{198, 308}, {396, 553}, {607, 757}};
constexpr CardSpan kPairingCards[] = {{183, 456}, {570, 698}};

}  // namespace

std::vector<Shape> background_shapes(std::int32_t width, std::int32_t height, double scale, std::uint8_t page) {
  const auto s = [scale](std::int32_t value) { return scale_design(value, scale); };
  // The footer is 64 units measured up from the bottom, e.g. height 918 at scale 1 puts its top at
  // 854.
  const std::int32_t footer_top = height - s(64);
  const std::int32_t badge_left = width - s(180);
  // Back to front: the page, a header 96 units tall, the sidebar 190 wide between header and
  // footer, the white footer, the sidebar separator, the footer hairline, the badge pill and its
  // dot.
  std::vector<Shape> shapes{
      {ShapeKind::Fill, {0, 0, width, height}, kPageBackground, {}, 0},
      {ShapeKind::Fill, {0, 0, width, s(96)}, kHeaderBackground, {}, 0},
      {ShapeKind::Fill, {0, s(96), s(190), footer_top}, kSidebarBackground, {}, 0},
      {ShapeKind::Fill, {0, footer_top, width, height}, kWhite, {}, 0},
      {ShapeKind::Fill, {s(23), s(265), s(162), s(267)}, kSeparator, {}, 0},
      // One device pixel at every scale: a hairline, not a design measure.
      {ShapeKind::Fill, {0, footer_top, width, footer_top + 1}, kFrameLine, {}, 0},
      {ShapeKind::RoundRect, {badge_left, s(30), width - s(28), s(62)}, kBadgeGreen, kBadgeGreen, s(30)},
      {ShapeKind::Ellipse,
       {badge_left + s(13), s(30) + s(12), badge_left + s(22), s(30) + s(21)},
       kBadgeDot,
       kBadgeDot,
       0},
  };
  // Pairing gets its two cards; every other page value, kPageAll included, gets the three Status
  // cards.
  const std::span<const CardSpan> cards =
      page == kPagePairing ? std::span<const CardSpan>(kPairingCards) : std::span<const CardSpan>(kStatusCards);
  for (const CardSpan& card : cards) {
    // Cards run from 220 units in to 34 units short of the right edge with 18-unit corners, e.g.
    // 330 to width − 51 at scale 1.5.
    shapes.push_back({ShapeKind::RoundRect,
                      {s(220), s(card.top), width - s(34), s(card.bottom)},
                      kCardBackground,
                      kFrameLine,
                      s(18)});
  }
  return shapes;
}

PixelBox badge_text_box(std::int32_t width, double scale) {
  const auto s = [scale](std::int32_t value) { return scale_design(value, scale); };
  // Starts 31 units into the badge, past the dot that ends at 22, and shares the pill's top and
  // bottom.
  return {.left = width - s(180) + s(31), .top = s(30), .right = width - s(28), .bottom = s(62)};
}

ButtonLook button_look(std::uint16_t id, std::uint8_t current_page, bool pressed, double scale) {
  ButtonLook look;
  if (id == kNavStatusId || id == kNavPairingId) {
    // Current when the button's page equals current_page, e.g. kNavPairingId on page 2. pressed is
    // ignored for navigation.
    const bool current = (id == kNavStatusId ? kPageStatus : kPagePairing) == current_page;
    look.kind = ButtonKind::Navigation;
    look.fill = current ? kNavCurrentFill : kSidebarBackground;
    look.text = current ? kHeaderBackground : kNavOtherText;
    look.text_inset = scale_design(16, scale);
    look.centred = false;
  } else if (id == kSaveSettingsId) {
    look.kind = ButtonKind::Primary;
    look.fill = pressed ? kPrimaryPressed : kPrimaryFill;
    // The border matches the fill, so no separate outline shows.
    look.border = look.fill;
    look.text = kWhite;
  } else {
    // Any id not handled above takes this look, centred with no inset.
    look.kind = ButtonKind::Secondary;
    look.fill = pressed ? kSecondaryPressed : kSecondaryFill;
    look.border = kSecondaryBorder;
    look.text = kInk;
  }
  return look;
}

}  // namespace brelmo
