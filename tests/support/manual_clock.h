// A clock that moves only when told to (or when code under test waits on it), so rules of
// minutes are checked in milliseconds. Actions can be scheduled at points of its time.
#pragma once

#include <chrono>
#include <functional>
#include <map>

#include "base/time.h"

namespace brelmo::testing {

class ManualClock {
 public:
  // 2025-03-14T09:26:53.000Z: a fixed wall clock keeps jitter and expiries reproducible.
  static constexpr UtcTime kDefaultStart = UtcTime(std::chrono::seconds(1741944413));

  explicit ManualClock(UtcTime utc_start = kDefaultStart) : utc_(utc_start) {}
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  // The record handed to code under test; waits on a ManualWakeup advance this clock.
  Clock clock() {
    return Clock{[this] { return utc_; }, [this] { return mono_; }};
  }

  // Moves both clocks forward, running every scheduled action whose time comes on the way,
  // each with the clock set to its time.
  void advance(std::chrono::nanoseconds duration) {
    advance_until(mono_ + duration, [] { return false; });
  }

  // The same up to `target`, but stops right after an action that makes `done` true (a
  // scheduled raise of a wake-up, say); returns whether it stopped early.
  bool advance_until(MonoTime target, const std::function<bool()>& done) {
    while (!actions_.empty() && actions_.begin()->first <= target) {
      auto first = actions_.begin();
      move_to(first->first);
      const std::function<void()> action = std::move(first->second);
      actions_.erase(first);
      action();
      if (done()) return true;
    }
    move_to(std::max(target, mono_));
    return false;
  }

  // Runs `action` once the monotonic time reaches `since_start` past the clock's creation.
  void at(std::chrono::nanoseconds since_start, std::function<void()> action) {
    actions_.emplace(kMonoStart + since_start, std::move(action));
  }

  // The wall clock jumps on its own (a clock change); the monotonic clock stays.
  void set_utc(UtcTime utc) { utc_ = utc; }

  UtcTime utc_now() const { return utc_; }
  MonoTime monotonic_now() const { return mono_; }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(mono_ - kMonoStart);
  }
  // The monotonic time `since_start` after creation.
  static MonoTime mono_at(std::chrono::nanoseconds since_start) { return kMonoStart + since_start; }

 private:
  static constexpr MonoTime kMonoStart = MonoTime(std::chrono::hours(1));

  void move_to(MonoTime t) {
    utc_ += t - mono_;
    mono_ = t;
  }

  UtcTime utc_;
  MonoTime mono_ = kMonoStart;
  std::multimap<MonoTime, std::function<void()>> actions_;
};

}  // namespace brelmo::testing
