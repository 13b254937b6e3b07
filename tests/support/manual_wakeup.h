// A wake-up on a ManualClock: a wait moves the clock to its deadline, or only as far as the
// scheduled action that raises it.
#pragma once

#include "base/wakeup.h"
#include "support/manual_clock.h"

namespace brelmo::testing {

class ManualWakeup final : public Wakeup {
 public:
  explicit ManualWakeup(ManualClock& clock) : clock_(clock) {}

  void raise() override {
    raised_ = true;
    ++raises;
  }

  bool wait_until(MonoTime deadline) override {
    ++waits;
    if (!raised_) clock_.advance_until(deadline, [this] { return raised_; });
    const bool raised = raised_;
    raised_ = false;
    return raised;
  }

  int raises = 0;
  int waits = 0;

 private:
  ManualClock& clock_;
  bool raised_ = false;
};

}  // namespace brelmo::testing
