#include "base/wakeup.h"

#include <gtest/gtest.h>

#include <thread>

namespace brelmo {
namespace {

using namespace std::chrono_literals;

MonoTime now() { return std::chrono::steady_clock::now(); }

TEST(Wakeup, AKeptRaiseEndsTheNextWaitAtOnceAndIsConsumed) {
  const WakeupPtr wakeup = make_wakeup();
  wakeup->raise();
  wakeup->raise();  // raises do not add up
  EXPECT_TRUE(wakeup->wait_until(now() + 10s));
  EXPECT_FALSE(wakeup->wait_until(now() + 20ms));
}

TEST(Wakeup, AWaitWithoutARaiseLastsUntilItsDeadline) {
  const WakeupPtr wakeup = make_wakeup();
  const MonoTime deadline = now() + 50ms;
  EXPECT_FALSE(wakeup->wait_until(deadline));
  EXPECT_GE(now(), deadline);
  EXPECT_FALSE(wakeup->wait_until(now() - 1s));  // a past deadline returns at once
}

TEST(Wakeup, ARaiseFromAnotherThreadEndsAWait) {
  const WakeupPtr wakeup = make_wakeup();
  std::thread raiser([&] {
    std::this_thread::sleep_for(20ms);
    wakeup->raise();
  });
  // The deadline is far off: only the raise can end this wait in time for the test.
  EXPECT_TRUE(wakeup->wait_until(now() + 60s));
  raiser.join();
}

}  // namespace
}  // namespace brelmo
