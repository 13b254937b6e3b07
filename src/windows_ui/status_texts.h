// What the window and the tray show for one copy of the shared agent state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "runtime/agent_state.h"
#include "windows_ui/controls.h"

namespace brelmo {

inline constexpr const char* kAgentRunningText = "Działa lokalnie";
inline constexpr const char* kAgentNeedsAttentionText = "Wymaga uwagi";
inline constexpr const char* kPreviewOnText = "Włączony przez uprawnionego rodzica";
inline constexpr const char* kPreviewOffText = "Wyłączony";
inline constexpr const char* kKeyProtectedText = "Klucz urządzenia jest zabezpieczony przez Windows DPAPI.";
inline constexpr const char* kBadgeRunningText = "DZIAŁA LOKALNIE";
inline constexpr const char* kBadgeAttentionText = "WYMAGA UWAGI";
inline constexpr const char* kPairingNeedsConnectionBoxText = "Poczekaj na uwierzytelnione połączenie z serwerem.";
inline constexpr const char* kPairingCaption = "Parowanie";
inline constexpr const char* kAboutCaption = "Informacje";

inline constexpr std::size_t kTrayTooltipMaxUnits = 127;

struct ControlText {
  std::uint16_t id = 0;
  std::string text;
  friend bool operator==(const ControlText&, const ControlText&) = default;
};

struct StatusView {
  std::vector<ControlText> texts;  // in the order the refresh sets them
  Rgb connection_colour;           // row 202
  Rgb preview_colour;              // row 203
  bool pairing_request_enabled = false;
  bool copy_code_enabled = false;
};

// The local UTC offset in minutes at an instant; the real one reads the time-zone rules.
using LocalOffsetSource = int (*)(UtcTime);

// Everything a refresh applies; device rows only when an activity snapshot exists.
StatusView build_status_view(const AgentState& state, UtcTime now, LocalOffsetSource local_offset);

// The code while it is still valid at now; an expired code counts as absent.
std::optional<std::string> valid_pairing_code(const AgentState& state, UtcTime now);

// "Kod wygaśnie za N s" with N the whole seconds left, never below zero.
std::string expiry_text(UtcTime expires_at, UtcTime now);

// "1920 × 1080".
std::string resolution_text(const ScreenInfo& screen);

// The monitor name, with " (główny)" for the primary one.
std::string monitor_text(const ScreenInfo& screen);

std::string badge_text(bool has_identity_error);

// "Brelmo Agent — <connection>\nPodgląd: włączony|wyłączony", cut after 127 UTF-16 units.
std::u16string tray_tooltip(const AgentState& state);

// The two greyed lines at the top of the tray menu.
std::string tray_server_line(const AgentState& state);
std::string tray_preview_line(const AgentState& state);

// The four lines of the About box.
std::string about_text();

}  // namespace brelmo
