#include "status/sampler.h"

#include <gtest/gtest.h>

namespace brelmo {
namespace {

using namespace std::chrono_literals;

TEST(ForegroundDuration, FormatsWholeMillisecondsWithDaysFromOneDayOn) {
  struct Case {
    std::chrono::nanoseconds difference;
    const char* expected;
  };
  const Case cases[] = {
      {0ns, "00:00:00.0000000"},
      {999'999ns, "00:00:00.0000000"},  // below one millisecond
      {999ms, "00:00:00.9990000"},
      {1999ms + 999'999ns, "00:00:01.9990000"},  // rounded toward zero
      {5min + 7s + 42ms, "00:05:07.0420000"},
      {23h + 59min + 59s + 999ms, "23:59:59.9990000"},
      {24h, "1.00:00:00.0000000"},
      {25h + 3min + 4s + 500ms, "1.01:03:04.5000000"},
      {51h, "2.03:00:00.0000000"},
      {24h * 400 + 1ms, "400.00:00:00.0010000"},
      {-5s, "00:00:00.0000000"},  // clock moved backwards
      {-500us, "00:00:00.0000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_foreground_duration(c.difference), c.expected) << c.difference.count();
}

TEST(ShortProcessName, DropsOnlyALowercaseExeExtension) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"game.exe", "game"}, {"Game.EXE", "Game.EXE"}, {"game.Exe", "game.Exe"}, {".exe", ""},
      {"exe", "exe"},       {"a.exe.exe", "a.exe"},   {"chrome", "chrome"},     {"x.exe ", "x.exe "},
      {"", ""},             {"gra łódź.exe", "gra łódź"},
  };
  for (const Case& c : cases) EXPECT_EQ(short_process_name(c.name), c.expected) << c.name;
}

TEST(FinalPathComponent, TakesTheTextAfterTheLastSeparator) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\Windows\\explorer.exe", "explorer.exe"}, {"C:/Games/gra.exe", "gra.exe"}, {"C:\\a/b\\c.exe", "c.exe"},
      {"", ""},                                      {"C:\\dir\\", ""},               {"plain.exe", "plain.exe"},
  };
  for (const Case& c : cases) EXPECT_EQ(final_path_component(c.path), c.expected) << c.path;
}

TEST(StripMonitorPrefix, RemovesEveryLeadingDevicePrefix) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"\\\\.\\DISPLAY1", "DISPLAY1"}, {"\\\\.\\\\\\.\\DISPLAY2", "DISPLAY2"}, {"DISPLAY3", "DISPLAY3"},
      {"\\\\.DISPLAY4", "\\\\.DISPLAY4"}, {"", ""}, {"\\\\.\\", ""}, {"X\\\\.\\Y", "X\\\\.\\Y"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_monitor_prefix(c.name), c.expected) << c.name;
}

TEST(EnvironmentText, FallsBackWhenMissingOrNotUnicode) {
  struct Case {
    std::optional<std::u16string> value;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, "Komputer"},
      {u"PC-\u017B\u00F3\u0142w", "PC-Żółw"},
      {u"", ""},
      {std::u16string{u'a', char16_t(0xD800)}, "Komputer"},
      {std::u16string{char16_t(0xDC00), u'a'}, "Komputer"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(environment_text_or(c.value, kFallbackComputerName), c.expected);
}

TEST(SystemText, StopsAtTheTerminator) {
  EXPECT_EQ(system_text(std::u16string(u"DISPLAY1\0garbage", 16)), "DISPLAY1");
  EXPECT_EQ(system_text(u"gra\u0142.exe"), "gra\u0142.exe");
  EXPECT_EQ(system_text(std::u16string{char16_t(0xD800), u'\0'}), "\xEF\xBF\xBD");
}

// Records the loop's calls; sets the stop flag during a chosen wait.
struct LoopProbe {
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  SharedState shared;
  int snapshots = 0;
  int waits = 0;
  int stop_during_wait = 0;
  bool lock_free_while_sampling = true;
  bool lock_free_while_waiting = true;
  std::vector<std::chrono::milliseconds> wait_lengths;

  Clock clock() {
    Clock c;
    c.utc_now = [] { return UtcTime{}; };
    c.monotonic_now = [] { return MonoTime{}; };
    c.sleep_for = [this](std::chrono::milliseconds d) {
      ++waits;
      wait_lengths.push_back(d);
      lock_free_while_waiting = lock_free_while_waiting && lock_is_free();
      if (waits == stop_during_wait) stop->store(true);
    };
    return c;
  }
  std::function<ActivitySnapshot()> take() {
    return [this] {
      ++snapshots;
      lock_free_while_sampling = lock_free_while_sampling && lock_is_free();
      ActivitySnapshot s;
      s.computerName = "tick-" + std::to_string(snapshots);
      return s;
    };
  }
  bool lock_is_free() {
    if (!shared.lock.try_lock()) return false;
    shared.lock.unlock();
    return true;
  }
};

TEST(SamplerLoop, StopsBeforeTheNextWaitAndKeepsTheNewestSnapshot) {
  struct Case {
    int stop_during_wait;
    int expected_snapshots;
  };
  const Case cases[] = {{1, 1}, {9, 1}, {10, 1}, {11, 2}, {25, 3}};
  for (const Case& c : cases) {
    LoopProbe probe;
    probe.stop_during_wait = c.stop_during_wait;
    run_sampler_loop(probe.stop, probe.shared, probe.take(), probe.clock());
    EXPECT_EQ(probe.waits, c.stop_during_wait);
    EXPECT_EQ(probe.snapshots, c.expected_snapshots);
    ASSERT_TRUE(probe.shared.state.latest_activity.has_value());
    EXPECT_EQ(probe.shared.state.latest_activity->computerName, "tick-" + std::to_string(c.expected_snapshots));
    for (auto length : probe.wait_lengths) EXPECT_EQ(length, 100ms);
    EXPECT_TRUE(probe.lock_free_while_sampling);
    EXPECT_TRUE(probe.lock_free_while_waiting);
  }
}

TEST(SamplerLoop, ReturnsAtOnceWhenAlreadyStopped) {
  LoopProbe probe;
  probe.stop->store(true);
  run_sampler_loop(probe.stop, probe.shared, probe.take(), probe.clock());
  EXPECT_EQ(probe.snapshots, 0);
  EXPECT_EQ(probe.waits, 0);
  EXPECT_FALSE(probe.shared.state.latest_activity.has_value());
}

}  // namespace
}  // namespace brelmo
