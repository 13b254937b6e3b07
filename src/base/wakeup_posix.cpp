#include <condition_variable>
#include <mutex>

#include "base/wakeup.h"

namespace brelmo {
namespace {

class ConditionWakeup final : public Wakeup {
 public:
  void raise() override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      raised_ = true;
    }
    changed_.notify_all();
  }

  bool wait_until(MonoTime deadline) override {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_until(guard, deadline, [this] { return raised_; });
    const bool raised = raised_;
    raised_ = false;
    return raised;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool raised_ = false;
};

}  // namespace

WakeupPtr make_wakeup() { return std::make_shared<ConditionWakeup>(); }

}  // namespace brelmo
