#include "runtime/stopping_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace brelmo {
namespace {

// A worker that sleeps until raised and ends only once the flag is set, as the agent's do: an
// owner that joined without setting the flag or raising the wake-up would hang the test.
struct Worker {
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  WakeupPtr wakeup = make_wakeup();
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);

  StoppingThread start() const {
    return StoppingThread(std::thread([stop = stop, wakeup = wakeup, finished = finished] {
                            while (!stop->load())
                              wakeup->wait_until(std::chrono::steady_clock::now() + std::chrono::hours(1));
                            finished->store(true);
                          }),
                          stop, wakeup);
  }
};

TEST(StoppingThread, DestroyingTheOwnerStopsAndJoinsTheThread) {
  Worker worker;
  {
    const StoppingThread owner = worker.start();
    EXPECT_TRUE(owner.joinable());
  }
  EXPECT_TRUE(worker.stop->load());
  EXPECT_TRUE(worker.finished->load());
}

TEST(StoppingThread, ReplacingARunningOwnerStopsTheOldThreadFirst) {
  Worker first;
  Worker second;
  StoppingThread owner = first.start();
  owner = second.start();
  EXPECT_TRUE(first.finished->load());
  EXPECT_FALSE(second.stop->load());
  owner.stop_and_join();
  EXPECT_TRUE(second.finished->load());
  EXPECT_FALSE(owner.joinable());
}

TEST(StoppingThread, AMovedFromOwnerLeavesTheThreadRunning) {
  Worker worker;
  StoppingThread owner = worker.start();
  const StoppingThread taken = std::move(owner);
  EXPECT_FALSE(owner.joinable());
  owner = StoppingThread();  // replacing the moved-from owner touches nothing
  EXPECT_FALSE(worker.stop->load());
  EXPECT_TRUE(taken.joinable());
}

}  // namespace
}  // namespace brelmo
