/*
 * Turns one copy of AgentState into the texts, colours and enabled flags that the settings window
 * and the tray show, without touching any window. build_status_view collects control-id and text
 * pairs in a fixed order. It adds the device rows only when an activity snapshot exists, and it
 * settles the pairing code and its expiry through valid_pairing_code and expiry_text at the same
 * now. The tray tooltip, menu lines and About text come from the same state. Time and the local
 * offset arrive as arguments, so every result depends only on what is passed in.
 */
#include "windows_ui/status_texts.h"

#include <chrono>

#include "base/utf.h"
#include "status/sampler.h"

namespace brelmo {

std::optional<std::string> valid_pairing_code(const AgentState& state, UtcTime now) {
  // A missing code and one that is_pairing_code_valid rejects at now both give nullopt, so callers
  // never tell the two apart.
  if (!state.pairing_code || !is_pairing_code_valid(*state.pairing_code, now)) return std::nullopt;
  return state.pairing_code->code;
}

std::string expiry_text(UtcTime expires_at, UtcTime now) {
  // duration_cast truncates toward zero, which is the wanted whole-second count.
  long long seconds = std::chrono::duration_cast<std::chrono::seconds>(expires_at - now).count();
  // Once expires_at has passed, say by 3 s, the difference is -3; clamping makes the text read "0
  // s" instead of a negative count.
  if (seconds < 0) seconds = 0;
  return "Kod wygaśnie za " + std::to_string(seconds) + " s";
}

std::string resolution_text(const ScreenInfo& screen) {
  return std::to_string(screen.width) + " \u00D7 " + std::to_string(screen.height);
}

std::string monitor_text(const ScreenInfo& screen) {
  return screen.isPrimaryMonitor ? screen.activeMonitor + " (główny)" : screen.activeMonitor;
}

StatusView build_status_view(const AgentState& state, UtcTime now, LocalOffsetSource local_offset) {
  StatusView view;
  // Any identity error, whatever its text, switches the agent row to the attention wording.
  view.texts.push_back({kAgentRowId, state.identity_error ? kAgentNeedsAttentionText : kAgentRunningText});
  view.texts.push_back({kConnectionRowId, state.connection_text});
  view.texts.push_back({kPreviewRowId, state.preview_active ? kPreviewOnText : kPreviewOffText});
  view.connection_colour = state.connected ? kPositiveGreen : kMutedText;
  view.preview_colour = state.preview_active ? kPositiveGreen : kMutedText;

  // Without a snapshot these five rows get no entry at all, so a refresh leaves whatever those
  // controls last showed.
  if (state.latest_activity) {
    const ActivitySnapshot& activity = *state.latest_activity;
    view.texts.push_back({kComputerRowId, activity.computerName});
    view.texts.push_back({kUserRowId, activity.currentUser});
    view.texts.push_back(
        {kReadTimeRowId, format_local_timestamp(activity.timestampUtc, local_offset(activity.timestampUtc))});
    view.texts.push_back({kResolutionRowId, resolution_text(activity.screen)});
    view.texts.push_back({kMonitorRowId, monitor_text(activity.screen)});
  }

  view.texts.push_back({kDeviceIdFieldId, state.device_id_text});
  // The key note shows the identity error's own message when there is one, otherwise the DPAPI
  // note.
  view.texts.push_back({kKeyNoteId, state.identity_error.value_or(kKeyProtectedText)});
  view.texts.push_back({kPairingStatusId, state.pairing_text});

  // Computed once, so the code row, the expiry row and the copy button all agree; dereferencing
  // pairing_code below is only reached when this has a value, which requires pairing_code to be
  // set.
  const std::optional<std::string> code = valid_pairing_code(state, now);
  // An empty string overwrites a code that has just expired, so the control does not keep showing
  // it.
  view.texts.push_back({kPairingCodeId, code.value_or("")});
  view.texts.push_back({kPairingExpiryId, code ? expiry_text(state.pairing_code->expires_at, now) : ""});

  view.pairing_request_enabled = state.connected;
  view.copy_code_enabled = code.has_value();
  return view;
}

std::string badge_text(bool has_identity_error) { return has_identity_error ? kBadgeAttentionText : kBadgeRunningText; }

std::u16string tray_tooltip(const AgentState& state) {
  const std::string text = "Brelmo Agent \u2014 " + state.connection_text +
                           "\nPodgląd: " + (state.preview_active ? "włączony" : "wyłączony");
  std::u16string tooltip = utf8_to_utf16(text);
  // Cut to 127 units, which leaves room for the terminator that make_tray_icon_data writes after
  // the text. For example, 130 units become 127; if unit 126 is a high surrogate it is dropped
  // too, leaving 126.
  if (tooltip.size() > kTrayTooltipMaxUnits) {
    tooltip.resize(kTrayTooltipMaxUnits);
    // A cut through a surrogate pair would leave half a character behind.
    const char16_t last = tooltip.back();
    // 0xD800 to 0xDBFF is the high-surrogate range, the first half of a pair.
    if (last >= 0xD800 && last <= 0xDBFF) tooltip.pop_back();
  }
  return tooltip;
}

std::string tray_server_line(const AgentState& state) { return "Serwer: " + state.connection_text; }

std::string tray_preview_line(const AgentState& state) {
  return state.preview_active ? "Podgląd ekranu: WŁĄCZONY" : "Podgląd ekranu: wyłączony";
}

std::string about_text() {
  // The version and release date are joined with a middle dot on the second line; the text after
  // the blank line is fixed.
  return std::string("Brelmo Agent\nWersja ") + kAgentVersion + " \u00B7 " + kReleaseDate +
         "\n\nJawny agent Brelmo. Podgląd ekranu działa wyłącznie na żądanie uprawnionego rodzica. "
         "Obraz nie jest zapisywany na dysku.";
}

}  // namespace brelmo
