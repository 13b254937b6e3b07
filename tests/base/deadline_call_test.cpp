#include "base/deadline_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace brelmo {
namespace {

using namespace std::chrono_literals;

TEST(CallWithDeadline, HandsBackTheResultOfAPromptCall) {
  EXPECT_EQ(call_with_deadline<int>([] { return 42; }, std::chrono::steady_clock::now() + 10s), 42);
}

// A call that hangs (a resolver that never answers) is left behind at the deadline; it may
// finish later without harm.
TEST(CallWithDeadline, LeavesAHangingCallBehindAtTheDeadline) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  const auto result = call_with_deadline<std::string>(
      [released, finished] {
        released.wait();
        *finished = true;
        return std::string("late");
      },
      std::chrono::steady_clock::now() + 50ms);
  EXPECT_FALSE(result.has_value());
  EXPECT_FALSE(finished->load());
  release->set_value();
  for (int i = 0; i < 500 && !finished->load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(finished->load());
}

}  // namespace
}  // namespace brelmo
