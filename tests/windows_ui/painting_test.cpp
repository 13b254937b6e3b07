/*
 * Checks the pure painting helpers. background_shapes turns a client size, a scale and a page into
 * an ordered list of filled boxes, rounded rectangles and ellipses. button_look turns a control
 * id, a page and a pressed flag into a button kind, colours and text placement. Boxes are given
 * literally at scale 1.0. At other scales they are derived through scale_design, so a changed
 * design constant shows up as a box mismatch. Shape order is part of the contract: tests index
 * shapes by position and expect the page's cards to come last.
 */
#include "windows_ui/painting.h"

#include <gtest/gtest.h>

namespace brelmo {
namespace {

// Keeps the original order of the matching shapes, so the n-th card found lines up with the n-th
// expected span.
std::vector<Shape> shapes_of(ShapeKind kind, const std::vector<Shape>& shapes) {
  std::vector<Shape> found;
  for (const Shape& shape : shapes) {
    if (shape.kind == kind) found.push_back(shape);
  }
  return found;
}

// At scale 1.0 design units are pixels, so every box can be written out. For example, the footer
// band starts at 889 - 64 = 825, and the header ends at 96.
TEST(BackgroundShapes, BandsAndBadgeAtDesignScale) {
  const std::vector<Shape> shapes = background_shapes(1002, 889, 1.0, kPageStatus);
  // Asserted first so the indexed comparisons below cannot read past the end. Only the first eight
  // shapes are common to every page.
  ASSERT_GE(shapes.size(), 8u);
  const Shape expected[] = {
      {ShapeKind::Fill, {0, 0, 1002, 889}, kPageBackground, {}, 0},
      {ShapeKind::Fill, {0, 0, 1002, 96}, kHeaderBackground, {}, 0},
      {ShapeKind::Fill, {0, 96, 190, 825}, kSidebarBackground, {}, 0},
      {ShapeKind::Fill, {0, 825, 1002, 889}, kWhite, {}, 0},
      {ShapeKind::Fill, {23, 265, 162, 267}, {201, 217, 240}, {}, 0},
      {ShapeKind::Fill, {0, 825, 1002, 826}, {220, 230, 245}, {}, 0},
      {ShapeKind::RoundRect, {822, 30, 974, 62}, {22, 101, 52}, {22, 101, 52}, 30},
      {ShapeKind::Ellipse, {835, 42, 844, 51}, {134, 239, 172}, {134, 239, 172}, 0},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(shapes[i], expected[i]) << i;
  // The badge text box shares the badge's top, bottom and right edge but starts at 853, to the
  // right of the dot ellipse that ends at 844.
  EXPECT_EQ(badge_text_box(1002, 1.0), (PixelBox{853, 30, 974, 62}));
}

TEST(BackgroundShapes, FooterLineStaysOneDevicePixelAtEveryScale) {
  for (const double scale : {1.0, 1.25, 1.5, 2.0}) {
    const std::vector<Shape> shapes = background_shapes(2000, 1800, scale, kPageStatus);
    // Position 5 is the footer divider line, the same shape the previous test expects at 825..826.
    const Shape& line = shapes[5];
    EXPECT_EQ(line.fill, (Rgb{220, 230, 245}));
    // Unlike other lengths, the divider's height is not scaled: it stays 1 pixel at 1.25, 1.5 and
    // 2.0.
    EXPECT_EQ(line.box.bottom - line.box.top, 1) << scale;
    // The divider is placed from the bottom edge. At scale 1.5 and height 1800 its top is 1800
    // minus scale_design(64, 1.5).
    EXPECT_EQ(line.box.top, 1800 - scale_design(64, scale)) << scale;
    const Shape& header = shapes[1];
    EXPECT_EQ(header.box.bottom, scale_design(96, scale)) << scale;
  }
}

// Each span is a design top and bottom of one card. Horizontally every card runs from 220 design
// units to 34 design units in from the right edge, both scaled.
TEST(BackgroundShapes, EachPageHasItsOwnCards) {
  struct Case {
    std::uint8_t page;
    std::vector<std::pair<int, int>> spans;
  };
  const Case cases[] = {
      {kPageStatus, {{198, 308}, {396, 553}, {607, 757}}},
      {kPagePairing, {{183, 456}, {570, 698}}},
  };
  for (const double scale : {1.0, 1.5}) {
    for (const Case& c : cases) {
      const std::vector<Shape> all = background_shapes(1500, 1330, scale, c.page);
      std::vector<Shape> cards;
      // Cards are told apart from other rounded rectangles, such as the status badge, only by
      // their card fill colour.
      for (const Shape& shape : shapes_of(ShapeKind::RoundRect, all)) {
        if (shape.fill == kCardBackground) cards.push_back(shape);
      }
      // Asserted so the loop below never indexes past c.spans. The page is printed as a number
      // because it is a uint8_t.
      ASSERT_EQ(cards.size(), c.spans.size()) << int(c.page);
      for (std::size_t i = 0; i < cards.size(); ++i) {
        EXPECT_EQ(cards[i].box, (PixelBox{scale_design(220, scale), scale_design(c.spans[i].first, scale),
                                          1500 - scale_design(34, scale), scale_design(c.spans[i].second, scale)}));
        EXPECT_EQ(cards[i].pen, (Rgb{220, 230, 245}));
        EXPECT_EQ(cards[i].corner, scale_design(18, scale));
      }
      // Cards are painted last, over the page background.
      EXPECT_EQ(all.back(), cards.back());
    }
  }
}

// Pressing changes the fill only for primary and secondary buttons. A navigation button's colours
// depend only on whether its page is the current one, so a pressed current one keeps its colour.
TEST(ButtonLook, KindsColoursAndPressedStates) {
  struct Case {
    std::uint16_t id;
    std::uint8_t page;
    bool pressed;
    ButtonKind kind;
    Rgb fill;
    std::optional<Rgb> border;
    Rgb text;
  };
  const Rgb current_nav{213, 227, 249};
  const Rgb other_nav_text{82, 107, 152};
  const Case cases[] = {
      {kNavStatusId, kPageStatus, false, ButtonKind::Navigation, current_nav, std::nullopt, kHeaderBackground},
      {kNavStatusId, kPageStatus, true, ButtonKind::Navigation, current_nav, std::nullopt, kHeaderBackground},
      {kNavStatusId, kPagePairing, false, ButtonKind::Navigation, kSidebarBackground, std::nullopt, other_nav_text},
      {kNavPairingId, kPagePairing, false, ButtonKind::Navigation, current_nav, std::nullopt, kHeaderBackground},
      {kNavPairingId, kPageStatus, true, ButtonKind::Navigation, kSidebarBackground, std::nullopt, other_nav_text},
      {kSaveSettingsId, kPageStatus, false, ButtonKind::Primary, {37, 99, 235}, Rgb{37, 99, 235}, kWhite},
      {kSaveSettingsId, kPageStatus, true, ButtonKind::Primary, {29, 78, 216}, Rgb{29, 78, 216}, kWhite},
      {kRequestPairingId, kPagePairing, false, ButtonKind::Secondary, {241, 245, 249}, Rgb{203, 213, 225}, kInk},
      {kCopyDeviceIdId, kPagePairing, true, ButtonKind::Secondary, {226, 232, 240}, Rgb{203, 213, 225}, kInk},
      {kCopyCodeId, kPagePairing, false, ButtonKind::Secondary, {241, 245, 249}, Rgb{203, 213, 225}, kInk},
      {kHideToTrayId, kPageStatus, true, ButtonKind::Secondary, {226, 232, 240}, Rgb{203, 213, 225}, kInk},
  };
  for (const Case& c : cases) {
    // Called at scale 1.5, yet the expected text_inset is 24, so the inset is not multiplied by
    // the scale.
    const ButtonLook look = button_look(c.id, c.page, c.pressed, 1.5);
    EXPECT_EQ(look.kind, c.kind) << c.id;
    EXPECT_EQ(look.fill, c.fill) << c.id << " pressed " << c.pressed;
    EXPECT_EQ(look.border, c.border) << c.id;
    EXPECT_EQ(look.text, c.text) << c.id;
    // Only navigation buttons are left-aligned with an inset. Every other kind centres its text
    // with no inset.
    EXPECT_EQ(look.centred, c.kind != ButtonKind::Navigation) << c.id;
    EXPECT_EQ(look.text_inset, c.kind == ButtonKind::Navigation ? 24 : 0) << c.id;
  }
}

}  // namespace
}  // namespace brelmo
