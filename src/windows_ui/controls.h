// The settings window's fixed design: colours, fonts, every child control with its text, id,
// page and design rectangle, and the rule that turns design units into device pixels.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brelmo {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(Rgb, Rgb) = default;
};

inline constexpr Rgb kHeaderBackground{23, 37, 84};
inline constexpr Rgb kPageBackground{244, 247, 252};
inline constexpr Rgb kSidebarBackground{234, 241, 252};
inline constexpr Rgb kCardBackground{248, 250, 253};
inline constexpr Rgb kInk{15, 23, 42};
inline constexpr Rgb kMutedText{100, 116, 139};
inline constexpr Rgb kRowValue{71, 85, 105};
inline constexpr Rgb kPositiveGreen{21, 128, 61};
inline constexpr Rgb kWhite{255, 255, 255};

inline constexpr std::uint8_t kPageAll = 0;
inline constexpr std::uint8_t kPageStatus = 1;
inline constexpr std::uint8_t kPagePairing = 2;

inline constexpr int kDesignWindowWidth = 1008;
inline constexpr int kDesignWindowHeight = 918;
inline constexpr int kWindowLeft = 80;
inline constexpr int kWindowTop = 60;

inline constexpr const char* kReleaseDate = "31.10.2026";

// Identifiers of the controls and of the commands that reach the window.
enum ControlId : std::uint16_t {
  kNavStatusId = 101,
  kNavPairingId = 102,
  kAutostartCheckId = 103,
  kSaveSettingsId = 104,
  kRequestPairingId = 105,
  kDeviceIdFieldId = 106,
  kCopyDeviceIdId = 107,
  kCopyCodeId = 108,
  kHideToTrayId = 110,
  kAgentRowId = 201,
  kConnectionRowId = 202,
  kPreviewRowId = 203,
  kComputerRowId = 211,
  kUserRowId = 212,
  kReadTimeRowId = 213,
  kResolutionRowId = 214,
  kMonitorRowId = 215,
  kPairingStatusId = 301,
  kPairingCodeId = 302,
  kPairingExpiryId = 303,
  kKeyNoteId = 304,
  kTrayRestoreId = 401,
  kTrayAboutId = 402,
  kTrayExitId = 403,
};

// A design value scaled to device pixels: halves round away from zero, the result is clamped
// to the signed 32-bit range.
std::int32_t scale_design(double value, double scale);

struct FontSpec {
  int size = 0;
  int weight = 0;
};

inline constexpr int kFontCount = 6;
std::span<const FontSpec, kFontCount> font_specs();

// "Segoe UI Semibold" for weight 600, "Segoe UI" otherwise.
std::string_view font_face(int weight);

// x, y, w, h in 96-DPI units; a negative y anchors to the bottom edge, a negative w leaves
// |w| units free at the right edge.
struct DesignRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  friend bool operator==(const DesignRect&, const DesignRect&) = default;
};

struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Where a control goes for a client area of the given device size.
PixelRect layout_rect(const DesignRect& design, std::int32_t client_width, std::int32_t client_height, double scale);

// The settings window's outer rectangle on screen and the scale its contents are laid out at.
struct WindowPlacement {
  double scale = 1.0;
  PixelRect rect;
  friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

// 1008 × 918 design units at the DPI scale, placed at (80, 60), when that fits the work area
// (x, y, w, h of the monitor without the taskbar). Otherwise the same layout at the largest
// smaller scale whose window fits, moved inside the work area: on 1366 × 768 or at 150 % on
// 1920 × 1080 the buttons at the bottom would be off the screen, and the window cannot be
// resized. An empty work area (unknown) keeps the DPI scale.
WindowPlacement fit_settings_window(double dpi_scale, const PixelRect& work_area);

bool is_shown_on_page(std::uint8_t control_page, std::uint8_t current_page);

enum class ControlClass : std::uint8_t { Static, Button, Edit };
enum class ControlStyle : std::uint8_t { Plain, OwnerDrawn, AutoCheckBox, ReadOnlyEdit };

struct ControlSpec {
  ControlClass control_class = ControlClass::Static;
  std::string text;  // UTF-8
  std::uint16_t id = 0;
  std::uint8_t page = kPageAll;
  DesignRect design_rect;
  std::uint8_t font = 0;
  Rgb text_colour;
  Rgb background;
  ControlStyle style = ControlStyle::Plain;
};

// Static texts are found through the control list only, so they get window identifier 0
// even when the list gives them an id.
std::uint16_t window_identifier(const ControlSpec& spec);

struct RowText {
  std::string_view label;
  std::string_view value;
};

struct RowGroup {
  std::int32_t top = 0;
  std::span<const RowText> rows;
  bool first_two_green = false;
};

// A label and a value per row on the Status page's cards.
std::vector<ControlSpec> row_controls(const RowGroup& group);

using WindowItem = std::variant<ControlSpec, RowGroup>;

// The 32 items in creation (and Tab) order; two of them are row groups.
std::span<const WindowItem> window_items();

// Every child control in creation order, row groups expanded.
std::vector<ControlSpec> all_controls();

// "Wersja <kAgentVersion>\nWydanie <kReleaseDate>" in the sidebar.
std::string version_text();

}  // namespace brelmo
