// A worker thread that its owner stops and joins: destroying or replacing the owner sets the
// stop flag, raises the thread's wake-up and waits for the thread, so no path can leave a
// joinable std::thread behind (which would end the program).
#pragma once

#include <thread>
#include <utility>

#include "base/wakeup.h"
#include "runtime/agent_state.h"

namespace brelmo {

class StoppingThread {
 public:
  StoppingThread() noexcept = default;
  StoppingThread(std::thread thread, StopFlag stop, WakeupPtr wakeup) noexcept
      : stop_(std::move(stop)), wakeup_(std::move(wakeup)), thread_(std::move(thread)) {}
  StoppingThread(StoppingThread&&) noexcept = default;
  StoppingThread& operator=(StoppingThread&& other) noexcept {
    if (this != &other) {
      stop_and_join();
      stop_ = std::move(other.stop_);
      wakeup_ = std::move(other.wakeup_);
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  ~StoppingThread() { stop_and_join(); }

  bool joinable() const noexcept { return thread_.joinable(); }

  // Waits for a thread that was told to stop some other way (the shared flag).
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  void stop_and_join() noexcept {
    if (!thread_.joinable()) return;
    if (stop_) stop_->store(true);
    raise_if_set(wakeup_);
    thread_.join();
  }

 private:
  StopFlag stop_;
  WakeupPtr wakeup_;
  std::thread thread_;
};

}  // namespace brelmo
