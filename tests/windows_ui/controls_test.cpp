/*
 * Holds the settings window's layout code to fixed numbers: scale_design's rounding and clamping,
 * layout_rect's anchoring of negative design values to the client's right and bottom edges,
 * fit_settings_window's choice of scale and position inside a work area, page visibility, and the
 * control table from all_controls with its ids, pages, tab order, rectangles, fonts and colours.
 * Most tests walk a table of cases and tag each failure with the case's label, value or index, so
 * a changed layout shows exactly which control or size moved.
 */
#include "windows_ui/controls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include "agent_version.h"

namespace brelmo {
namespace {

TEST(ScaleDesign, RoundsHalvesAwayFromZeroAndClamps) {
  struct Case {
    double value;
    double scale;
    std::int32_t expected;
  };
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  // Worked values: 918 x 1.5 = 1377 exactly; 3 x 1.5 = 4.5 gives 5 and -4.5 gives -5, rounding
  // halves away from zero; 2 x 1.25 = 2.5 gives 3; 7 x 1.25 = 8.75 gives 9; 3e9 is beyond the
  // 32-bit range and clamps.
  const Case cases[] = {
      {1008, 1.0, 1008}, {1008, 1.5, 1512}, {918, 1.5, 1377}, {1, 1.5, 2},      {-1, 1.5, -2},
      {3, 1.5, 5},       {-3, 1.5, -5},     {2, 1.25, 3},     {-2, 1.25, -3},   {7, 1.25, 9},
      {12, 1.75, 21},    {0, 2.0, 0},       {64, 2.0, 128},   {3e9, 1.0, kMax}, {-3e9, 1.0, kMin},
  };
  for (const Case& c : cases) EXPECT_EQ(scale_design(c.value, c.scale), c.expected) << c.value << " x " << c.scale;
}

TEST(LayoutRect, AnchorsNegativeValuesToTheClientEdges) {
  struct Case {
    const char* what;
    DesignRect design;
    std::int32_t client_width;
    std::int32_t client_height;
    double scale;
    PixelRect expected;
  };
  // A negative y counts up from the bottom, as in 889 - 116 = 773; a negative width is measured
  // from the right edge, as in 1002 - 220 - 30 = 752 and 1002 - 238 - 240 = 524.
  const Case cases[] = {
      {"plain rectangle", {27, 18, 350, 35}, 1002, 889, 1.0, {27, 18, 350, 35}},
      {"version text at H - 116", {20, -116, 160, 50}, 1002, 889, 1.0, {20, 773, 160, 50}},
      {"hide button at H - 51", {795, -51, 180, 36}, 1002, 889, 1.0, {795, 838, 180, 36}},
      {"subtitle W - 250 wide", {220, 155, -30, 20}, 1002, 889, 1.0, {220, 155, 752, 20}},
      {"code leaves 240 free", {238, 376, -240, 32}, 1002, 889, 1.0, {238, 376, 524, 32}},
      // 1500 / 1.5 = 1000 and 1330 / 1.5 = 886.67 -> 887 design units.
      {"scaled anchor", {220, 155, -30, 20}, 1500, 1330, 1.5, {330, 233, 1125, 30}},
      {"scaled bottom", {795, -51, 180, 36}, 1500, 1330, 1.5, {1193, 1254, 270, 54}},
      {"minimised: width clamps to 1", {423, 217, -50, 22}, 0, 0, 1.0, {423, 217, 1, 22}},
      {"minimised at 150 %", {20, -116, 160, 50}, 0, 0, 1.5, {30, -174, 240, 75}},
      {"width of exactly 2 stays", {100, 10, -2, 5}, 104, 100, 1.0, {100, 10, 2, 5}},
      {"width of 1 stays 1", {100, 10, -3, 5}, 104, 100, 1.0, {100, 10, 1, 5}},
  };
  // In the scaled cases the design is scaled after anchoring: 795 x 1.5 = 1192.5 gives 1193 and
  // (887 - 51) x 1.5 gives 1254. With a client of zero the width goes negative and clamps to 1,
  // while a y of -116 x 1.5 stays at -174 without clamping.
  for (const Case& c : cases) {
    EXPECT_EQ(layout_rect(c.design, c.client_width, c.client_height, c.scale), c.expected) << c.what;
  }
}

TEST(FitSettingsWindow, ShrinksToTheLargestScaleThatFitsTheWorkArea) {
  struct Case {
    const char* what;
    double dpi_scale;
    PixelRect work_area;
    WindowPlacement expected;
  };
  // The design size is 1008 x 918, placed at (80, 60): 1512 x 1377 at 150 %. When that does not
  // fit, the scale becomes work height / 918, so 1040 / 918 gives 1008 x 1.133 = 1142 wide. A
  // narrow screen uses width / 1008 instead: 800 / 1008 gives 918 x 0.794 = 729 high. When the
  // window fits but not at (80, 60), it moves back inside, so 1024 - 1008 = 16 and 940 - 918 = 22.
  const Case cases[] = {
      {"96 DPI on 1920 x 1080 with a taskbar", 1.0, {0, 0, 1920, 1040}, {1.0, {80, 60, 1008, 918}}},
      {"144 DPI on a tall screen", 1.5, {0, 0, 2560, 1560}, {1.5, {80, 60, 1512, 1377}}},
      {"144 DPI on 1920 x 1080 with a taskbar", 1.5, {0, 0, 1920, 1040}, {1040.0 / 918, {80, 0, 1142, 1040}}},
      {"144 DPI on 1920 x 1080 without one", 1.5, {0, 0, 1920, 1080}, {1080.0 / 918, {80, 0, 1186, 1080}}},
      {"120 DPI on 1920 x 1080", 1.25, {0, 0, 1920, 1040}, {1040.0 / 918, {80, 0, 1142, 1040}}},
      {"96 DPI on 1366 x 768 with a taskbar", 1.0, {0, 0, 1366, 728}, {728.0 / 918, {80, 0, 799, 728}}},
      {"96 DPI on 1366 x 768 without one", 1.0, {0, 0, 1366, 768}, {768.0 / 918, {80, 0, 843, 768}}},
      {"fits, but not at (80, 60)", 1.0, {0, 0, 1024, 940}, {1.0, {16, 22, 1008, 918}}},
      {"taskbar on the left, wider than 80", 1.0, {100, 0, 1820, 1080}, {1.0, {100, 60, 1008, 918}}},
      {"taskbar at the top", 1.0, {0, 40, 1920, 1040}, {1.0, {80, 60, 1008, 918}}},
      {"taskbar at the top, 144 DPI", 1.5, {0, 40, 1920, 1040}, {1040.0 / 918, {80, 40, 1142, 1040}}},
      {"narrow portrait screen", 1.0, {0, 0, 800, 1240}, {800.0 / 1008, {0, 60, 800, 729}}},
      {"unknown work area keeps the DPI scale", 1.5, {0, 0, 0, 0}, {1.5, {80, 60, 1512, 1377}}},
  };
  for (const Case& c : cases) {
    const WindowPlacement placement = fit_settings_window(c.dpi_scale, c.work_area);
    EXPECT_DOUBLE_EQ(placement.scale, c.expected.scale) << c.what;
    EXPECT_EQ(placement.rect, c.expected.rect) << c.what;
    // Never larger than the DPI asks for, never below it while the DPI size fits.
    EXPECT_LE(placement.scale, c.dpi_scale) << c.what;
    // An empty work area has no bounds to check, so only the scale checks above apply to it.
    if (c.work_area.w == 0) continue;
    EXPECT_GE(placement.rect.x, c.work_area.x) << c.what;
    EXPECT_GE(placement.rect.y, c.work_area.y) << c.what;
    EXPECT_LE(placement.rect.x + placement.rect.w, c.work_area.x + c.work_area.w) << c.what;
    EXPECT_LE(placement.rect.y + placement.rect.h, c.work_area.y + c.work_area.h) << c.what;
  }
}

TEST(FitSettingsWindow, ExactlyFittingSizesOfEveryWorkAreaHeight) {
  // Quotients that land a hair above the exact value must not round the window one pixel over.
  for (std::int32_t height = 300; height <= 1400; ++height) {
    const WindowPlacement placement = fit_settings_window(1.5, {0, 0, 4000, height});
    ASSERT_LE(placement.rect.h, height) << height;
    if (height < 1377) {
      ASSERT_GE(placement.rect.h, height - 1) << height;
    }
  }
}

// Controls on kPageAll are shown on every page; a page-specific control is shown only on its own
// page.
TEST(PageVisibility, PageZeroIsAlwaysShown) {
  EXPECT_TRUE(is_shown_on_page(kPageAll, kPageStatus));
  EXPECT_TRUE(is_shown_on_page(kPageAll, kPagePairing));
  EXPECT_TRUE(is_shown_on_page(kPageStatus, kPageStatus));
  EXPECT_FALSE(is_shown_on_page(kPageStatus, kPagePairing));
  EXPECT_FALSE(is_shown_on_page(kPagePairing, kPageStatus));
}

// The three page counts add up to 8 + 24 + 14 = 46, the full size of all_controls, while
// window_items holds 32 entries.
TEST(ControlTable, HasThirtyTwoItemsWithEightFixedTwentyFourStatusAndFourteenPairingControls) {
  EXPECT_EQ(window_items().size(), 32u);
  const std::vector<ControlSpec> controls = all_controls();
  ASSERT_EQ(controls.size(), 46u);
  const auto on_page = [&](std::uint8_t page) {
    return std::count_if(controls.begin(), controls.end(), [&](const ControlSpec& c) { return c.page == page; });
  };
  EXPECT_EQ(on_page(kPageAll), 8);
  EXPECT_EQ(on_page(kPageStatus), 24);
  EXPECT_EQ(on_page(kPagePairing), 14);
}

// A Static control's window identifier is 0 even when it has an id, while every other class uses
// its id; the final set lists all 21 ids the table may use.
TEST(ControlTable, NonZeroIdsAreUniqueAndButtonsKeepTheirIdAsWindowIdentifier) {
  std::set<std::uint16_t> seen;
  for (const ControlSpec& spec : all_controls()) {
    if (spec.id != 0) {
      EXPECT_TRUE(seen.insert(spec.id).second) << spec.id;
    }
    if (spec.control_class == ControlClass::Static) {
      EXPECT_EQ(window_identifier(spec), 0) << spec.text;
    } else {
      EXPECT_EQ(window_identifier(spec), spec.id) << spec.text;
    }
  }
  EXPECT_EQ(seen, (std::set<std::uint16_t>{101, 102, 103, 104, 105, 106, 107, 108, 110, 201, 202,
                                           203, 211, 212, 213, 214, 215, 301, 302, 303, 304}));
}

// Only owner-drawn buttons and check boxes are collected, in creation order; 110 comes between 102
// and 103 because the hide button is created among the fixed controls, at index 7.
TEST(ControlTable, TabStopsFollowCreationOrder) {
  std::vector<std::uint16_t> tab_order;
  for (const ControlSpec& spec : all_controls()) {
    if (spec.style == ControlStyle::OwnerDrawn || spec.style == ControlStyle::AutoCheckBox)
      tab_order.push_back(spec.id);
  }
  EXPECT_EQ(tab_order, (std::vector<std::uint16_t>{101, 102, 110, 103, 104, 105, 108, 107}));
}

TEST(ControlTable, SelectedControlsCarryTheirExactDesign) {
  struct Case {
    std::size_t index;  // creation order among all 46 controls
    std::string text;
    std::uint16_t id;
    std::uint8_t page;
    DesignRect rect;
    std::uint8_t font;
    Rgb colour;
    Rgb background;
    ControlClass control_class;
    ControlStyle style;
  };
  const Case cases[] = {
      // clang-format off
      {0, "Brelmo Agent", 0, 0, {27, 18, 350, 35}, 2, kWhite, kHeaderBackground, ControlClass::Static,
       ControlStyle::Plain},
      {1, "Jawny agent Brelmo", 0, 0, {27, 56, 420, 22}, 0, {191, 219, 254}, kHeaderBackground, ControlClass::Static,
       ControlStyle::Plain},
      {2, "AGENT", 0, 0, {29, 116, 140, 20}, 4, {107, 134, 181}, kSidebarBackground, ControlClass::Static,
       ControlStyle::Plain},
      {3, "\u2302   Status", 101, 0, {9, 145, 167, 45}, 1, kInk, kCardBackground, ControlClass::Button,
       ControlStyle::OwnerDrawn},
      {4, "\u2301   Parowanie", 102, 0, {9, 196, 167, 45}, 1, kInk, kCardBackground, ControlClass::Button,
       ControlStyle::OwnerDrawn},
      {5, "Agent działa jawnie na tym komputerze.", 0, 0, {24, 284, 145, 55}, 5, {100, 126, 170}, kSidebarBackground,
       ControlClass::Static, ControlStyle::Plain},
      {6, std::string("Wersja ") + kAgentVersion + "\nWydanie 31.10.2026", 0, 0, {20, -116, 160, 50}, 4, kMutedText,
       kSidebarBackground, ControlClass::Static, ControlStyle::Plain},
      {7, "Ukryj do zasobnika", 110, 0, {795, -51, 180, 36}, 1, kInk, kCardBackground, ControlClass::Button,
       ControlStyle::OwnerDrawn},
      {8, "Status", 0, 1, {220, 117, 500, 35}, 2, kHeaderBackground, kPageBackground, ControlClass::Static,
       ControlStyle::Plain},
      {10, "Agent", 0, 1, {238, 217, 185, 22}, 1, kInk, kCardBackground, ControlClass::Static, ControlStyle::Plain},
      {11, "Działa lokalnie", 201, 1, {423, 217, -50, 22}, 0, kPositiveGreen, kCardBackground, ControlClass::Static,
       ControlStyle::Plain},
      {13, "Łączenie…", 202, 1, {423, 243, -50, 22}, 0, kPositiveGreen, kCardBackground, ControlClass::Static,
       ControlStyle::Plain},
      {15, "Wyłączony", 203, 1, {423, 269, -50, 22}, 0, kRowValue, kCardBackground, ControlClass::Static,
       ControlStyle::Plain},
      {18, "Nazwa komputera", 0, 1, {238, 415, 185, 22}, 1, kInk, kCardBackground, ControlClass::Static,
       ControlStyle::Plain},
      {27, "Odczytywanie…", 215, 1, {423, 519, -50, 22}, 0, kRowValue, kCardBackground, ControlClass::Static,
       ControlStyle::Plain},
      {29, "Uruchamiaj Agenta wraz z systemem Windows", 103, 1, {238, 625, -50, 24}, 1, kInk, kCardBackground,
       ControlClass::Button, ControlStyle::AutoCheckBox},
      {30,
       "Po włączeniu Agent uruchomi się po zalogowaniu bieżącego użytkownika.\n"
       "Agent pozostanie widoczny w zasobniku systemowym.",
       0, 1, {262, 655, -50, 36}, 5, kMutedText, kCardBackground, ControlClass::Static, ControlStyle::Plain},
      {31, "Zapisz ustawienie", 104, 1, {238, 701, 145, 36}, 1, kInk, kCardBackground, ControlClass::Button,
       ControlStyle::OwnerDrawn},
      {32, "Parowanie", 0, 2, {220, 117, 600, 35}, 2, kHeaderBackground, kPageBackground, ControlClass::Static,
       ControlStyle::Plain},
      {36, "Wygeneruj kod parowania", 105, 2, {238, 284, 220, 38}, 1, kInk, kCardBackground, ControlClass::Button,
       ControlStyle::OwnerDrawn},
      {37, "Wymagane jest aktywne, uwierzytelnione połączenie z rodzicem.", 301, 2, {238, 338, -50, 30}, 0, kMutedText,
       kCardBackground, ControlClass::Static, ControlStyle::Plain},
      {38, "", 302, 2, {238, 376, -240, 32}, 2, kPositiveGreen, kCardBackground, ControlClass::Static,
       ControlStyle::Plain},
      {39, "", 303, 2, {238, 417, -50, 24}, 5, kMutedText, kCardBackground, ControlClass::Static, ControlStyle::Plain},
      {40, "Kopiuj kod", 108, 2, {795, 376, 160, 36}, 1, kInk, kCardBackground, ControlClass::Button,
       ControlStyle::OwnerDrawn},
      {43, "00000000-0000-0000-0000-000000000000", 106, 2, {238, 586, -220, 38}, 0, kInk, kCardBackground,
       ControlClass::Edit, ControlStyle::ReadOnlyEdit},
      {44, "Kopiuj DeviceId", 107, 2, {795, 586, 160, 38}, 1, kInk, kCardBackground, ControlClass::Button,
       ControlStyle::OwnerDrawn},
      {45, "Klucz urządzenia jest zabezpieczony przez Windows DPAPI.", 304, 2, {238, 637, -50, 40}, 5, kPositiveGreen,
       kCardBackground, ControlClass::Static, ControlStyle::Plain},
      // clang-format on
  };
  // The ASSERT stops the test before an index past the end of the table is used.
  const std::vector<ControlSpec> controls = all_controls();
  for (const Case& c : cases) {
    ASSERT_LT(c.index, controls.size());
    const ControlSpec& spec = controls[c.index];
    EXPECT_EQ(spec.text, c.text) << c.index;
    EXPECT_EQ(spec.id, c.id) << c.text;
    EXPECT_EQ(spec.page, c.page) << c.text;
    EXPECT_EQ(spec.design_rect, c.rect) << c.text;
    EXPECT_EQ(spec.font, c.font) << c.text;
    EXPECT_EQ(spec.text_colour, c.colour) << c.text;
    EXPECT_EQ(spec.background, c.background) << c.text;
    EXPECT_EQ(spec.control_class, c.control_class) << c.text;
    EXPECT_EQ(spec.style, c.style) << c.text;
  }
}

// Three rows starting at 100 give tops 100, 126 and 152; values get ids counting up from first_id,
// and the flag decides whether the first two values are green.
TEST(RowControls, LabelsAndValuesStepBy26UnitsAndOnlyTheFirstTwoStatusValuesAreGreen) {
  const RowText rows[] = {{"A", "1"}, {"B", "2"}, {"C", "3"}};
  struct Case {
    bool first_two_green;
    std::uint16_t first_id;
    Rgb third_value_colour;
    Rgb first_value_colour;
  };
  const Case cases[] = {{true, 201, kRowValue, kPositiveGreen}, {false, 211, kRowValue, kRowValue}};
  for (const Case& c : cases) {
    // RowGroup is built as {first top, rows, whether the first two values are green}; the two
    // cases start at 201 and 211.
    const std::vector<ControlSpec> controls = row_controls(RowGroup{100, rows, c.first_two_green});
    ASSERT_EQ(controls.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) {
      const ControlSpec& label = controls[2 * i];
      const ControlSpec& value = controls[2 * i + 1];
      const std::int32_t top = 100 + 26 * static_cast<std::int32_t>(i);
      EXPECT_EQ(label.design_rect, (DesignRect{238, top, 185, 22}));
      EXPECT_EQ(value.design_rect, (DesignRect{423, top, -50, 22}));
      EXPECT_EQ(label.id, 0);
      EXPECT_EQ(value.id, c.first_id + i);
      EXPECT_EQ(label.font, 1);
      EXPECT_EQ(value.font, 0);
      EXPECT_EQ(label.text_colour, kInk);
      EXPECT_EQ(label.page, kPageStatus);
      EXPECT_EQ(value.page, kPageStatus);
    }
    EXPECT_EQ(controls[1].text_colour, c.first_value_colour);
    EXPECT_EQ(controls[3].text_colour, c.first_value_colour);
    EXPECT_EQ(controls[5].text_colour, c.third_value_colour);
  }
}

// Weight 600 maps to the Semibold face and weight 400 to the plain face; entries are checked by
// position, in the order font_specs returns them.
TEST(Fonts, SixFontsWithSemiboldFaceForWeight600) {
  struct Case {
    int size;
    int weight;
    std::string_view face;
  };
  const Case expected[] = {{12, 400, "Segoe UI"},          {12, 600, "Segoe UI Semibold"},
                           {25, 600, "Segoe UI Semibold"}, {19, 600, "Segoe UI Semibold"},
                           {11, 600, "Segoe UI Semibold"}, {12, 400, "Segoe UI"}};
  const auto specs = font_specs();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    EXPECT_EQ(specs[i].size, expected[i].size) << i;
    EXPECT_EQ(specs[i].weight, expected[i].weight) << i;
    EXPECT_EQ(font_face(specs[i].weight), expected[i].face) << i;
  }
}

}  // namespace
}  // namespace brelmo
