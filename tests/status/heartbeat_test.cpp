#include "status/heartbeat.h"

#include <gtest/gtest.h>

namespace brelmo {
namespace {

UtcTime at(int year, int month, int day, int hour, int minute, int second, std::uint32_t nanosecond = 0) {
  CivilTime c;
  c.year = year;
  c.month = month;
  c.day = day;
  c.hour = hour;
  c.minute = minute;
  c.second = second;
  c.nanosecond = nanosecond;
  return utc_from_civil(c);
}

// A game in front, with a title that needs every kind of escape and Polish letters.
ActivitySnapshot game_snapshot() {
  ActivitySnapshot s;
  s.protocolVersion = 1;
  for (std::uint8_t i = 0; i < 16; ++i) s.deviceId.bytes[i] = static_cast<std::uint8_t>(0xA1 + i);
  s.computerName = "PC-Żółw";
  s.currentUser = "Użytkownik";
  s.agentVersion = "1.0.2";
  s.timestampUtc = at(2025, 3, 14, 9, 26, 53, 589'793'200);
  s.activeProcessName = "gra.exe";
  s.activeWindowTitle = "Zadanie \"domowe\" C:\\temp\tłódź\x01";
  s.friendlyApplicationName = "Gra Łódź";
  s.applicationType = ApplicationType::Game;
  s.gameConfidence = 80;
  s.screen = ScreenInfo{1920, 1080, "DISPLAY1", true};
  s.foregroundSinceUtc = at(2025, 3, 13, 8, 23, 49, 89'000'000);
  s.foregroundDuration = "1.01:03:04.5000000";
  return s;
}

TEST(HeartbeatStatus, CompactTextHasSortedKeysAndEscapes) {
  const std::string expected =
      R"({"activeProcessName":"gra.exe",)"
      R"("activeWindowTitle":"Zadanie \"domowe\" C:\\temp\tłódź\u0001",)"
      R"("agentVersion":"1.0.2",)"
      R"("applicationType":"Game",)"
      R"("computerName":"PC-Żółw",)"
      R"("currentUser":"Użytkownik",)"
      R"("deviceId":"a1a2a3a4-a5a6-a7a8-a9aa-abacadaeafb0",)"
      R"("foregroundDuration":"1.01:03:04.5000000",)"
      R"("foregroundSinceUtc":"2025-03-13T08:23:49.089Z",)"
      R"("friendlyApplicationName":"Gra Łódź",)"
      R"("gameConfidence":80,)"
      R"("protocolVersion":1,)"
      R"("screen":{"activeMonitor":"DISPLAY1","height":1080,"isPrimaryMonitor":true,"width":1920},)"
      R"("timestampUtc":"2025-03-14T09:26:53.589793200Z"})";
  const nlohmann::json status = to_heartbeat_status(game_snapshot());
  EXPECT_EQ(status.dump(), expected);
  EXPECT_EQ(dump_compact_json(status), expected);
  EXPECT_EQ(status.size(), 14u);
  EXPECT_EQ(status.at("screen").size(), 4u);
}

TEST(HeartbeatStatus, EmptyTextsAndZeroValuesAreSentNotOmitted) {
  ActivitySnapshot s;
  s.agentVersion = "1.0.2";
  s.friendlyApplicationName = "Nieznana aplikacja";
  s.foregroundDuration = "00:00:00.0000000";
  s.screen = ScreenInfo{-1280, 0, "DISPLAY2", false};
  s.timestampUtc = at(2025, 1, 2, 3, 4, 5);
  s.foregroundSinceUtc = at(2025, 1, 2, 3, 4, 5);
  const std::string expected =
      R"({"activeProcessName":"","activeWindowTitle":"","agentVersion":"1.0.2","applicationType":"Unknown",)"
      R"("computerName":"","currentUser":"","deviceId":"00000000-0000-0000-0000-000000000000",)"
      R"("foregroundDuration":"00:00:00.0000000","foregroundSinceUtc":"2025-01-02T03:04:05Z",)"
      R"("friendlyApplicationName":"Nieznana aplikacja","gameConfidence":0,"protocolVersion":1,)"
      R"("screen":{"activeMonitor":"DISPLAY2","height":0,"isPrimaryMonitor":false,"width":-1280},)"
      R"("timestampUtc":"2025-01-02T03:04:05Z"})";
  EXPECT_EQ(to_heartbeat_status(s).dump(), expected);
}

TEST(HeartbeatStatus, ApplicationTypesAndTimeFractions) {
  struct Case {
    ApplicationType type;
    std::uint32_t nanosecond;
    const char* type_text;
    const char* time_text;
  };
  const Case cases[] = {
      {ApplicationType::Unknown, 0, "Unknown", "2025-03-14T09:26:53Z"},
      {ApplicationType::Application, 589'000'000, "Application", "2025-03-14T09:26:53.589Z"},
      {ApplicationType::Game, 589'793'000, "Game", "2025-03-14T09:26:53.589793Z"},
      {ApplicationType::Game, 589'793'200, "Game", "2025-03-14T09:26:53.589793200Z"},
      {ApplicationType::Game, 100, "Game", "2025-03-14T09:26:53.000000100Z"},
      {ApplicationType::Game, 1'000, "Game", "2025-03-14T09:26:53.000001Z"},
  };
  for (const Case& c : cases) {
    ActivitySnapshot s;
    s.applicationType = c.type;
    s.timestampUtc = at(2025, 3, 14, 9, 26, 53, c.nanosecond);
    s.foregroundSinceUtc = s.timestampUtc;
    const nlohmann::json status = to_heartbeat_status(s);
    EXPECT_EQ(status.at("applicationType"), c.type_text);
    EXPECT_EQ(status.at("timestampUtc"), c.time_text);
    EXPECT_EQ(status.at("foregroundSinceUtc"), c.time_text);
  }
}

TEST(HeartbeatStatus, InvalidUtf8NeverMakesTheDumpThrow) {
  ActivitySnapshot s;
  s.activeWindowTitle =
      "a\xFF"
      "b\xC3";
  s.screen.activeMonitor = "\xED\xA0\x80";
  const nlohmann::json status = to_heartbeat_status(s);
  std::string text;
  EXPECT_NO_THROW(text = status.dump());
  // clang-format off
  EXPECT_NE(text.find(R"("activeWindowTitle":"a)" "\xEF\xBF\xBD" "b" "\xEF\xBF\xBD" R"(")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("activeMonitor":")" "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" R"(")"), std::string::npos) << text;
  // clang-format on
  nlohmann::json raw = {{"k", "\xFF"}};
  EXPECT_EQ(dump_compact_json(raw), "{\"k\":\"\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace brelmo
