/*
 * Declares the settings window in design units and converts it to pixels. build_window_items lists
 * each control with its page, and all_controls expands the two row groups into label and value
 * pairs. A negative y counts up from the bottom edge, and a negative width stretches to that
 * distance from the right edge. layout_rect and fit_settings_window scale by the DPI factor,
 * shrinking it when the window would not fit the work area. Pixel results are clamped into int32.
 */
#include "windows_ui/controls.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "status/sampler.h"

namespace brelmo {
namespace {

// Specs name a font by its index here, e.g. 2 for titles. Entries 0 and 5 are equal in size and
// weight but stay separate indices.
constexpr std::array<FontSpec, kFontCount> kFonts{{
    {12, 400},  // body text, row values, subtitles
    {12, 600},  // buttons, check box, row labels, badge text
    {25, 600},  // product name, page titles, pairing code
    {19, 600},  // section titles
    {11, 600},  // "AGENT" caption, version text
    {12, 400},  // notes
}};

// Initial value texts of the status rows; row_controls gives their value controls consecutive
// identifiers.
constexpr RowText kStatusRows[] = {
    {"Agent", "Działa lokalnie"},
    {"Połączenie z rodzicem", "Łączenie…"},
    {"Podgląd ekranu", "Wyłączony"},
};

constexpr RowText kDeviceRows[] = {
    {"Nazwa komputera", "Odczytywanie…"}, {"Użytkownik Windows", "Odczytywanie…"}, {"Czas odczytu", "Odczytywanie…"},
    {"Rozdzielczość", "Odczytywanie…"},   {"Aktywny monitor", "Odczytywanie…"},
};

constexpr Rgb kCaptionText{191, 219, 254};
constexpr Rgb kAgentCaption{107, 134, 181};
constexpr Rgb kSidebarNote{100, 126, 170};

// NaN becomes 0 and values outside int32 saturate at its limits; in-range values are truncated
// toward zero.
std::int32_t clamp_to_int32(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  if (value <= kMin) return std::numeric_limits<std::int32_t>::min();
  if (value >= kMax) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

// std::round already rounds halves away from zero.
std::int32_t round_away(double value) { return clamp_to_int32(std::round(value)); }

// The id defaults to 0; window_identifier discards it for static controls anyway.
ControlSpec fixed_text(std::string text, std::uint8_t page, DesignRect rect, std::uint8_t font, Rgb colour,
                       Rgb background, std::uint16_t id = 0) {
  return ControlSpec{ControlClass::Static, std::move(text),    id, page, rect, font, colour,
                     background,           ControlStyle::Plain};
}

ControlSpec owner_drawn(std::string text, std::uint16_t id, std::uint8_t page, DesignRect rect) {
  // Every owner-drawn button uses font 1 in ink on the card background.
  return ControlSpec{ControlClass::Button, std::move(text),         id, page, rect, 1, kInk,
                     kCardBackground,      ControlStyle::OwnerDrawn};
}

std::vector<WindowItem> build_window_items() {
  const std::uint8_t all = kPageAll;
  const std::uint8_t status = kPageStatus;
  const std::uint8_t pairing = kPagePairing;
  std::vector<WindowItem> items;
  // Header and sidebar, on every page.
  items.emplace_back(fixed_text("Brelmo Agent", all, {27, 18, 350, 35}, 2, kWhite, kHeaderBackground));
  items.emplace_back(fixed_text("Jawny agent Brelmo", all, {27, 56, 420, 22}, 0, kCaptionText, kHeaderBackground));
  items.emplace_back(fixed_text("AGENT", all, {29, 116, 140, 20}, 4, kAgentCaption, kSidebarBackground));
  items.emplace_back(owner_drawn("\u2302   Status", kNavStatusId, all, {9, 145, 167, 45}));
  items.emplace_back(owner_drawn("\u2301   Parowanie", kNavPairingId, all, {9, 196, 167, 45}));
  items.emplace_back(fixed_text("Agent działa jawnie na tym komputerze.", all, {24, 284, 145, 55}, 5, kSidebarNote,
                                kSidebarBackground));
  // Anchored 116 units above the bottom: with a client area 760 units high it starts at y 644.
  items.emplace_back(fixed_text(version_text(), all, {20, -116, 160, 50}, 4, kMutedText, kSidebarBackground));
  // Fixed x, but y anchored 51 units above the bottom edge.
  items.emplace_back(owner_drawn("Ukryj do zasobnika", kHideToTrayId, all, {795, -51, 180, 36}));

  // Status page.
  items.emplace_back(fixed_text("Status", status, {220, 117, 500, 35}, 2, kHeaderBackground, kPageBackground));
  // Width -30 stretches to 30 units short of the right edge: with the client area 1000 units wide
  // and x 220, the width is 750.
  items.emplace_back(fixed_text("Bieżący stan działania Agenta na tym komputerze.", status, {220, 155, -30, 20}, 0,
                                kMutedText, kPageBackground));
  // Rows begin at 217 and are spaced 26 units apart, giving 217, 243 and 269; the first two values
  // are green.
  items.emplace_back(RowGroup{217, kStatusRows, true});
  items.emplace_back(fixed_text("Dane urządzenia", status, {220, 333, 650, 28}, 3, kHeaderBackground, kPageBackground));
  items.emplace_back(fixed_text("Podstawowe informacje techniczne tego komputera.", status, {220, 364, -30, 20}, 0,
                                kMutedText, kPageBackground));
  // Device rows at 415 through 519, all values in the row colour.
  items.emplace_back(RowGroup{415, kDeviceRows, false});
  items.emplace_back(fixed_text("Uruchamianie", status, {220, 579, 650, 28}, 3, kHeaderBackground, kPageBackground));
  items.emplace_back(ControlSpec{ControlClass::Button,
                                 "Uruchamiaj Agenta wraz z systemem Windows",
                                 kAutostartCheckId,
                                 status,
                                 {238, 625, -50, 24},
                                 1,
                                 kInk,
                                 kCardBackground,
                                 ControlStyle::AutoCheckBox});
  items.emplace_back(
      fixed_text("Po włączeniu Agent uruchomi się po zalogowaniu bieżącego użytkownika.\n"
                 "Agent pozostanie widoczny w zasobniku systemowym.",
                 status, {262, 655, -50, 36}, 5, kMutedText, kCardBackground));
  items.emplace_back(owner_drawn("Zapisz ustawienie", kSaveSettingsId, status, {238, 701, 145, 36}));

  // Pairing page.
  items.emplace_back(fixed_text("Parowanie", pairing, {220, 117, 600, 35}, 2, kHeaderBackground, kPageBackground));
  items.emplace_back(fixed_text("Połącz to urządzenie z aplikacją rodzica jednorazowym kodem.", pairing,
                                {220, 155, -30, 20}, 0, kMutedText, kPageBackground));
  items.emplace_back(
      fixed_text("Kod parowania z rodzicem", pairing, {238, 198, -50, 30}, 3, kHeaderBackground, kCardBackground));
  items.emplace_back(fixed_text("Kod jest jednorazowy, ważny 15 minut i nie jest zapisywany w ustawieniach ani logu.",
                                pairing, {238, 234, -50, 40}, 0, kMutedText, kCardBackground));
  items.emplace_back(owner_drawn("Wygeneruj kod parowania", kRequestPairingId, pairing, {238, 284, 220, 38}));
  items.emplace_back(fixed_text("Wymagane jest aktywne, uwierzytelnione połączenie z rodzicem.", pairing,
                                {238, 338, -50, 30}, 0, kMutedText, kCardBackground, kPairingStatusId));
  items.emplace_back(fixed_text("", pairing, {238, 376, -240, 32}, 2, kPositiveGreen, kCardBackground, kPairingCodeId));
  items.emplace_back(fixed_text("", pairing, {238, 417, -50, 24}, 5, kMutedText, kCardBackground, kPairingExpiryId));
  items.emplace_back(owner_drawn("Kopiuj kod", kCopyCodeId, pairing, {795, 376, 160, 36}));
  items.emplace_back(
      fixed_text("Tożsamość urządzenia", pairing, {220, 485, -30, 30}, 3, kHeaderBackground, kPageBackground));
  items.emplace_back(fixed_text("Identyfikator jest techniczną nazwą urządzenia; sam nie daje dostępu do Agenta.",
                                pairing, {220, 521, -30, 36}, 0, kMutedText, kPageBackground));
  items.emplace_back(ControlSpec{ControlClass::Edit,
                                 "00000000-0000-0000-0000-000000000000",
                                 kDeviceIdFieldId,
                                 pairing,
                                 {238, 586, -220, 38},
                                 0,
                                 kInk,
                                 kCardBackground,
                                 ControlStyle::ReadOnlyEdit});
  items.emplace_back(owner_drawn("Kopiuj DeviceId", kCopyDeviceIdId, pairing, {795, 586, 160, 38}));
  items.emplace_back(fixed_text("Klucz urządzenia jest zabezpieczony przez Windows DPAPI.", pairing,
                                {238, 637, -50, 40}, 5, kPositiveGreen, kCardBackground, kKeyNoteId));
  return items;
}

}  // namespace

// Example: 145 at scale 1.25 is 181.25 and gives 181; 2 at 1.25 is 2.5 and gives 3.
std::int32_t scale_design(double value, double scale) { return round_away(value * scale); }

std::span<const FontSpec, kFontCount> font_specs() { return kFonts; }

std::string_view font_face(int weight) { return weight == 600 ? "Segoe UI Semibold" : "Segoe UI"; }

// Example at scale 1.25 with a 1250-pixel-wide client area, i.e. 1000 units: {220,155,-30,20} gets
// width 750 and becomes x 275, y 194 (193.75), w 938 (937.5) and h 25.
PixelRect layout_rect(const DesignRect& design, std::int32_t client_width, std::int32_t client_height, double scale) {
  // 64-bit so that anchoring extreme values cannot overflow before the final clamp.
  const std::int64_t width_units = round_away(client_width / scale);
  const std::int64_t height_units = round_away(client_height / scale);
  // A negative y is added to the height in units, e.g. -51 in a 760-unit client area gives 709.
  const std::int64_t y = design.y < 0 ? design.y + height_units : design.y;
  std::int64_t w = design.w < 0 ? design.w + (width_units - design.x) : design.w;
  // Widths below 1 become 1, so a client area narrower than the anchor still yields a one-unit
  // control.
  if (w < 2) w = 1;
  return PixelRect{.x = scale_design(design.x, scale),
                   .y = scale_design(static_cast<double>(y), scale),
                   .w = scale_design(static_cast<double>(w), scale),
                   .h = scale_design(design.h, scale)};
}

// An empty or unknown work area (zero or negative size) keeps the DPI scale and the default
// position unchanged.
WindowPlacement fit_settings_window(double dpi_scale, const PixelRect& work_area) {
  double scale = dpi_scale;
  const auto fits = [&](double s) {
    return scale_design(kDesignWindowWidth, s) <= work_area.w && scale_design(kDesignWindowHeight, s) <= work_area.h;
  };
  if (work_area.w > 0 && work_area.h > 0 && !fits(scale)) {
    // The scale becomes the smallest of three: the DPI factor and the width and height ratios.
    // E.g. at DPI 1.5, a work area 0.9 times the design size gives 0.9.
    scale = std::min({dpi_scale, static_cast<double>(work_area.w) / kDesignWindowWidth,
                      static_cast<double>(work_area.h) / kDesignWindowHeight});
    // A quotient may land a hair above the exact value and round up by one pixel.
    while (scale > 0 && !fits(scale)) scale = std::nextafter(scale, 0.0);
  }
  WindowPlacement placement{
      scale,
      {kWindowLeft, kWindowTop, scale_design(kDesignWindowWidth, scale), scale_design(kDesignWindowHeight, scale)}};
  if (work_area.w > 0 && work_area.h > 0) {
    // Pulled back from the right and bottom edges first, so the top-left corner (caption and
    // header) stays on the screen when nothing else can.
    const auto inside = [](std::int64_t position, std::int64_t size, std::int64_t start, std::int64_t length) {
      // Example: a work area at x 0, 1000 wide, with a window 1100 wide and left 100 gives
      // min(100, -100) = -100, then max with 0, which is 0, so the left edge stays visible.
      return static_cast<std::int32_t>(std::max(start, std::min(position, start + length - size)));
    };
    placement.rect.x = inside(kWindowLeft, placement.rect.w, work_area.x, work_area.w);
    placement.rect.y = inside(kWindowTop, placement.rect.h, work_area.y, work_area.h);
  }
  return placement;
}

// Controls tagged kPageAll are shown on every page; others only on their own page.
bool is_shown_on_page(std::uint8_t control_page, std::uint8_t current_page) {
  return control_page == kPageAll || control_page == current_page;
}

// Static controls get identifier 0 whatever their spec id; other classes keep the spec id.
std::uint16_t window_identifier(const ControlSpec& spec) {
  return spec.control_class == ControlClass::Static ? 0 : spec.id;
}

std::vector<ControlSpec> row_controls(const RowGroup& group) {
  std::vector<ControlSpec> controls;
  // The status group's values take identifiers from kAgentRowId and the device group's from
  // kComputerRowId, each increasing by one per row.
  const std::uint16_t first_id = group.first_two_green ? kAgentRowId : kComputerRowId;
  for (std::size_t i = 0; i < group.rows.size(); ++i) {
    const std::int32_t top = group.top + 26 * static_cast<std::int32_t>(i);
    const bool green = group.first_two_green && i < 2;
    controls.push_back(
        fixed_text(std::string(group.rows[i].label), kPageStatus, {238, top, 185, 22}, 1, kInk, kCardBackground));
    controls.push_back(fixed_text(std::string(group.rows[i].value), kPageStatus, {423, top, -50, 22}, 0,
                                  green ? kPositiveGreen : kRowValue, kCardBackground,
                                  static_cast<std::uint16_t>(first_id + i)));
  }
  return controls;
}

std::span<const WindowItem> window_items() {
  // Built once on the first call, with the initialisation thread-safe as for any function-local
  // static; the returned span stays valid for the rest of the program.
  static const std::vector<WindowItem> items = build_window_items();
  return items;
}

// The order of window_items is kept, and each row group is expanded in place into label, value,
// label, value.
std::vector<ControlSpec> all_controls() {
  std::vector<ControlSpec> controls;
  for (const WindowItem& item : window_items()) {
    if (const auto* single = std::get_if<ControlSpec>(&item)) {
      controls.push_back(*single);
    } else {
      for (ControlSpec& row : row_controls(std::get<RowGroup>(item))) controls.push_back(std::move(row));
    }
  }
  return controls;
}

// Two lines: the version after "Wersja " and the release date after "Wydanie ".
std::string version_text() { return std::string("Wersja ") + kAgentVersion + "\nWydanie " + kReleaseDate; }

}  // namespace brelmo
