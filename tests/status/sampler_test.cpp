#include "status/sampler.h"

#include <gtest/gtest.h>

#include <set>

#include "runtime/agent_state.h"
#include "support/manual_clock.h"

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
      // clang-format off
      {"game.exe", "game"}, {"Game.EXE", "Game.EXE"}, {"game.Exe", "game.Exe"}, {".exe", ""},
      {"exe", "exe"},       {"a.exe.exe", "a.exe"},   {"chrome", "chrome"},     {"x.exe ", "x.exe "},
      {"", ""},             {"gra łódź.exe", "gra łódź"},
      // clang-format on
  };
  for (const Case& c : cases) EXPECT_EQ(short_process_name(c.name), c.expected) << c.name;
}

TEST(FinalPathComponent, TakesTheTextAfterTheLastSeparator) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      // clang-format off
      {"C:\\Windows\\explorer.exe", "explorer.exe"}, {"C:/Games/gra.exe", "gra.exe"}, {"C:\\a/b\\c.exe", "c.exe"},
      {"", ""},                                      {"C:\\dir\\", ""},               {"plain.exe", "plain.exe"},
      // clang-format on
  };
  for (const Case& c : cases) EXPECT_EQ(final_path_component(c.path), c.expected) << c.path;
}

TEST(StripMonitorPrefix, RemovesEveryLeadingDevicePrefix) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      // clang-format off
      {"\\\\.\\DISPLAY1", "DISPLAY1"}, {"\\\\.\\\\\\.\\DISPLAY2", "DISPLAY2"}, {"DISPLAY3", "DISPLAY3"},
      {"\\\\.DISPLAY4", "\\\\.DISPLAY4"}, {"", ""}, {"\\\\.\\", ""}, {"X\\\\.\\Y", "X\\\\.\\Y"},
      // clang-format on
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

// Records the loop's calls on a manual clock. At the chosen wait the stop comes as
// stop_agent brings it (the flag, then a raise); other raises can be scheduled too.
struct LoopProbe final : Wakeup {
  testing::ManualClock clock;
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  SharedState shared;
  int snapshots = 0;
  int waits = 0;
  int stop_during_wait = 0;
  std::set<int> raise_during_waits;  // woken early, without the stop
  std::chrono::milliseconds snapshot_takes{0};
  bool lock_free_while_sampling = true;
  bool lock_free_while_waiting = true;
  std::vector<std::chrono::milliseconds> snapshot_times;

  void raise() override {}
  bool wait_until(MonoTime deadline) override {
    ++waits;
    lock_free_while_waiting = lock_free_while_waiting && lock_is_free();
    if (waits == stop_during_wait || raise_during_waits.count(waits) != 0) {
      if (waits == stop_during_wait) stop->store(true);
      clock.advance(std::min<std::chrono::nanoseconds>(10ms, deadline - clock.monotonic_now()));
      return true;
    }
    clock.advance(deadline - clock.monotonic_now());
    return false;
  }

  Clock loop_clock() { return clock.clock(); }
  std::function<ActivitySnapshot()> take() {
    return [this] {
      ++snapshots;
      snapshot_times.push_back(clock.elapsed());
      lock_free_while_sampling = lock_free_while_sampling && lock_is_free();
      clock.advance(snapshot_takes);
      ActivitySnapshot s;
      s.computerName = "tick-" + std::to_string(snapshots);
      return s;
    };
  }
  void run() {
    run_sampler_loop(
        *stop, *this, [this](ActivitySnapshot s) { publish_activity(shared, std::move(s)); }, take(), loop_clock());
  }
  bool lock_is_free() {
    if (!shared.lock.try_lock()) return false;
    shared.lock.unlock();
    return true;
  }
};

TEST(SamplerLoop, SamplesOnceASecondUntilTheStopAndKeepsTheNewestSnapshot) {
  struct Case {
    int stop_during_wait;
    int expected_snapshots;
  };
  const Case cases[] = {{1, 1}, {2, 2}, {25, 25}};
  for (const Case& c : cases) {
    LoopProbe probe;
    probe.stop_during_wait = c.stop_during_wait;
    probe.snapshot_takes = 40ms;
    probe.run();
    EXPECT_EQ(probe.waits, c.stop_during_wait);
    EXPECT_EQ(probe.snapshots, c.expected_snapshots);
    ASSERT_TRUE(probe.shared.state.latest_activity.has_value());
    EXPECT_EQ(probe.shared.state.latest_activity->computerName, "tick-" + std::to_string(c.expected_snapshots));
    // One sleep a second, the snapshot's own time included: no 100 ms polling.
    for (std::size_t i = 1; i < probe.snapshot_times.size(); ++i) {
      EXPECT_EQ(probe.snapshot_times[i] - probe.snapshot_times[i - 1], 1000ms) << i;
    }
    EXPECT_TRUE(probe.lock_free_while_sampling);
    EXPECT_TRUE(probe.lock_free_while_waiting);
  }
}

TEST(SamplerLoop, AWakeThatIsNotTheStopKeepsTheSecond) {
  LoopProbe probe;
  probe.raise_during_waits = {1, 3};
  probe.stop_during_wait = 6;
  probe.run();
  ASSERT_EQ(probe.snapshot_times.size(), 4u);
  EXPECT_EQ(probe.snapshot_times, (std::vector<std::chrono::milliseconds>{0ms, 1000ms, 2000ms, 3000ms}));
}

TEST(SamplerLoop, ReturnsAtOnceWhenAlreadyStopped) {
  LoopProbe probe;
  probe.stop->store(true);
  probe.run();
  EXPECT_EQ(probe.snapshots, 0);
  EXPECT_EQ(probe.waits, 0);
  EXPECT_FALSE(probe.shared.state.latest_activity.has_value());
}

}  // namespace
}  // namespace brelmo
