/*
 * Checks the text layer that turns an AgentState, a current time and a UTC-offset callback into
 * the settings window's control texts, row colours and button enable flags. It also covers the
 * tray tooltip, tray menu lines, badge and about text. A fixed kNow and a fixed offset make
 * countdowns and local timestamps deterministic. Small builders supply typical states: a failed
 * identity, a connected agent with preview, and a snapshot of one primary display.
 */
#include "windows_ui/status_texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "agent_version.h"
#include "base/utf.h"

namespace brelmo {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// 2026-10-31 13:05:09 UTC.
const UtcTime kNow = UtcTime(seconds(1793451909));

// The offset is in minutes east of UTC, whatever the instant. A constant 60 turns 13:05:09 UTC
// into 14:05:09 with a +01:00 suffix.
int one_hour_east(UtcTime) { return 60; }

// A repeated id keeps its last text. Count checks use view.texts directly, so duplicates would
// still change those counts.
std::map<std::uint16_t, std::string> texts_by_id(const StatusView& view) {
  std::map<std::uint16_t, std::string> texts;
  for (const ControlText& entry : view.texts) texts[entry.id] = entry.text;
  return texts;
}

// device_id_text is left empty. The identity_error text is what later appears as the key note.
AgentState without_identity() {
  AgentState state;
  state.identity_error = "Nie można odczytać tożsamości urządzenia.";
  state.connection_text = "Błąd tożsamości urządzenia";
  return state;
}

// Connected with preview, but with no snapshot and no pairing code, so the device rows and the
// code stay out of the view.
AgentState connected_with_preview() {
  AgentState state;
  state.device_id_text = "0f8e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b";
  state.connection_text = "Połączony i uwierzytelniony";
  state.connected = true;
  state.preview_active = true;
  return state;
}

ActivitySnapshot primary_full_hd() {
  ActivitySnapshot activity;
  activity.computerName = "KOMPUTER-ANI";
  activity.currentUser = "Ania";
  activity.timestampUtc = kNow;
  activity.screen = ScreenInfo{1920, 1080, "DISPLAY1", true};
  return activity;
}

// A failed identity overrides the agent row and the key note. The connection and preview rows stay
// muted and neither pairing button is enabled.
TEST(StatusView, IdentityFailureNeedsAttentionWithEmptyIdentifierAndTheReasonAsKeyNote) {
  const StatusView view = build_status_view(without_identity(), kNow, one_hour_east);
  const auto texts = texts_by_id(view);
  EXPECT_EQ(texts.at(kAgentRowId), "Wymaga uwagi");
  EXPECT_EQ(texts.at(kConnectionRowId), "Błąd tożsamości urządzenia");
  EXPECT_EQ(texts.at(kPreviewRowId), "Wyłączony");
  EXPECT_EQ(texts.at(kDeviceIdFieldId), "");
  EXPECT_EQ(texts.at(kKeyNoteId), "Nie można odczytać tożsamości urządzenia.");
  EXPECT_EQ(texts.at(kPairingStatusId), "Wymagane jest aktywne, uwierzytelnione połączenie z rodzicem.");
  EXPECT_EQ(texts.at(kPairingCodeId), "");
  EXPECT_EQ(texts.at(kPairingExpiryId), "");
  EXPECT_EQ(view.connection_colour, kMutedText);
  EXPECT_EQ(view.preview_colour, kMutedText);
  EXPECT_FALSE(view.pairing_request_enabled);
  EXPECT_FALSE(view.copy_code_enabled);
}

// A connection marked as connected is what enables the pairing request. Copying still stays off
// because no code exists.
TEST(StatusView, ConnectedWithPreviewTurnsBothRowsGreenAndEnablesThePairingRequest) {
  const StatusView view = build_status_view(connected_with_preview(), kNow, one_hour_east);
  const auto texts = texts_by_id(view);
  EXPECT_EQ(texts.at(kAgentRowId), "Działa lokalnie");
  EXPECT_EQ(texts.at(kConnectionRowId), "Połączony i uwierzytelniony");
  EXPECT_EQ(texts.at(kPreviewRowId), "Włączony przez uprawnionego rodzica");
  EXPECT_EQ(texts.at(kDeviceIdFieldId), "0f8e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b");
  EXPECT_EQ(texts.at(kKeyNoteId), "Klucz urządzenia jest zabezpieczony przez Windows DPAPI.");
  EXPECT_EQ(view.connection_colour, kPositiveGreen);
  EXPECT_EQ(view.preview_colour, kPositiveGreen);
  EXPECT_TRUE(view.pairing_request_enabled);
  EXPECT_FALSE(view.copy_code_enabled);
}

// Without latest_activity the five device rows are left out of texts altogether (8 entries), so
// the window keeps whatever those controls already show. With a snapshot there are 13 entries.
TEST(StatusView, DeviceRowsAppearOnlyWithASnapshotAndTheRefreshSetsAtMostThirteenTexts) {
  AgentState state = connected_with_preview();
  const StatusView before = build_status_view(state, kNow, one_hour_east);
  EXPECT_EQ(before.texts.size(), 8u);
  EXPECT_EQ(texts_by_id(before).count(kComputerRowId), 0u);

  state.latest_activity = primary_full_hd();
  const StatusView view = build_status_view(state, kNow, one_hour_east);
  EXPECT_EQ(view.texts.size(), 13u);
  const auto texts = texts_by_id(view);
  EXPECT_EQ(texts.at(kComputerRowId), "KOMPUTER-ANI");
  EXPECT_EQ(texts.at(kUserRowId), "Ania");
  // The snapshot's UTC timestamp goes through the offset callback: 13:05:09 plus 60 minutes is
  // shown as 14:05:09 +01:00.
  EXPECT_EQ(texts.at(kReadTimeRowId), "2026-10-31 14:05:09 +01:00");
  EXPECT_EQ(texts.at(kResolutionRowId), "1920 \u00D7 1080");
  EXPECT_EQ(texts.at(kMonitorRowId), "DISPLAY1 (główny)");
}

// Remaining time is rounded down to whole seconds. 900 s minus 1 ns shows 899, and 1 ns left shows
// 0 s while the code is still usable. When expiry equals now, or is past, the code and expiry
// texts are empty and copying is disabled.
TEST(StatusView, PairingCodeCountsDownAndDisappearsAtExpiry) {
  struct Case {
    nanoseconds left;
    const char* code;
    const char* expiry;
    bool copy_enabled;
  };
  const Case cases[] = {
      {seconds(900), "K7Q2-9XPM", "Kod wygaśnie za 900 s", true},
      {seconds(900) - nanoseconds(1), "K7Q2-9XPM", "Kod wygaśnie za 899 s", true},
      {seconds(1) + nanoseconds(1), "K7Q2-9XPM", "Kod wygaśnie za 1 s", true},
      {nanoseconds(1), "K7Q2-9XPM", "Kod wygaśnie za 0 s", true},
      {nanoseconds(0), "", "", false},
      {-seconds(3), "", "", false},
  };
  for (const Case& c : cases) {
    AgentState state = connected_with_preview();
    state.pairing_code = PairingCode{"K7Q2-9XPM", kNow + c.left};
    const StatusView view = build_status_view(state, kNow, one_hour_east);
    const auto texts = texts_by_id(view);
    EXPECT_EQ(texts.at(kPairingCodeId), c.code) << c.left.count();
    EXPECT_EQ(texts.at(kPairingExpiryId), c.expiry) << c.left.count();
    EXPECT_EQ(view.copy_code_enabled, c.copy_enabled) << c.left.count();
    // valid_pairing_code applies the same cut-off, so a code expiring exactly at now already
    // counts as invalid.
    EXPECT_EQ(valid_pairing_code(state, kNow).has_value(), c.copy_enabled);
  }
}

// The multiplication sign separates width and height. Only a primary screen gets the suffix after
// its name.
TEST(StatusTexts, MonitorAndResolution) {
  EXPECT_EQ(resolution_text(ScreenInfo{2560, 1440, "X", false}), "2560 \u00D7 1440");
  EXPECT_EQ(monitor_text(ScreenInfo{1, 1, "DISPLAY2", false}), "DISPLAY2");
  EXPECT_EQ(monitor_text(ScreenInfo{1, 1, "DISPLAY1", true}), "DISPLAY1 (główny)");
}

TEST(StatusTexts, BadgeFollowsIdentity) {
  EXPECT_EQ(badge_text(false), "DZIAŁA LOKALNIE");
  EXPECT_EQ(badge_text(true), "WYMAGA UWAGI");
}

// The tooltip is UTF-16 and is cut to at most 127 code units. The cut is a plain prefix taken
// after the whole text is built, so the preview line is dropped first.
TEST(TrayTooltip, ShowsConnectionAndPreviewAndCutsAt127Units) {
  AgentState state;
  state.connection_text = "Łączenie…";
  EXPECT_EQ(tray_tooltip(state), u"Brelmo Agent \u2014 Łączenie…\nPodgląd: wyłączony");
  state.preview_active = true;
  EXPECT_EQ(tray_tooltip(state), u"Brelmo Agent \u2014 Łączenie…\nPodgląd: włączony");

  // With the preview off the fixed parts take 15 + 1 + 18 units; a connection text of 93
  // units fills exactly 127.
  state.preview_active = false;
  struct Case {
    std::string connection;
    std::size_t expected_units;
    char16_t expected_last;
  };
  // Worked cut points: 94 'a' make 128 units and lose the final 'y'. 200 'a' leave only the
  // connection text at the end. With 111 'a' the emoji's first half would be unit 127 and is
  // dropped, giving 126. With 110 'a' the whole pair fits and the low half is the last unit.
  const Case cases[] = {
      {std::string(93, 'a'), 127, u'y'},
      {std::string(94, 'a'), 127, u'n'},
      {std::string(200, 'a'), 127, u'a'},
      // The pair U+1F600 straddles the cut: its first half is dropped.
      {std::string(111, 'a') + "\U0001F600" + "bbb", 126, u'a'},
      {std::string(110, 'a') + "\U0001F600" + "bbb", 127, char16_t(0xDE00)},
  };
  // Every case checks the fixed 15-unit prefix, so the cut never eats into the front of the
  // tooltip.
  for (const Case& c : cases) {
    state.connection_text = c.connection;
    const std::u16string tooltip = tray_tooltip(state);
    EXPECT_EQ(tooltip.size(), c.expected_units) << c.connection.size();
    EXPECT_EQ(tooltip.back(), c.expected_last) << c.connection.size();
    EXPECT_EQ(tooltip.substr(0, 15), u"Brelmo Agent \u2014 ");
  }
}

// The server line is the connection text prefixed verbatim. The preview line switches to an
// upper-case word when the preview is active.
TEST(TrayMenu, StateLinesFollowConnectionAndPreview) {
  AgentState state;
  state.connection_text = "Ponowne łączenie…";
  EXPECT_EQ(tray_server_line(state), "Serwer: Ponowne łączenie…");
  EXPECT_EQ(tray_preview_line(state), "Podgląd ekranu: wyłączony");
  state.preview_active = true;
  EXPECT_EQ(tray_preview_line(state), "Podgląd ekranu: WŁĄCZONY");
}

// The version comes from kAgentVersion. The third of the four lines is empty, which gives the
// blank line before the description.
TEST(AboutBox, HasExactlyFourLines) {
  EXPECT_EQ(about_text(), std::string("Brelmo Agent\nWersja ") + kAgentVersion +
                              " \u00B7 31.10.2026\n\nJawny agent Brelmo. Podgląd ekranu działa wyłącznie na "
                              "żądanie uprawnionego rodzica. Obraz nie jest zapisywany na dysku.");
}

}  // namespace
}  // namespace brelmo
