#include <windows.h>

#include <algorithm>

#include "base/handle_win32.h"
#include "base/wakeup.h"

namespace brelmo {
namespace {

// Whole milliseconds until the deadline, rounded up: rounding down would wake just before
// it and cost a second, useless wait.
DWORD milliseconds_until(MonoTime deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
}

class EventWakeup final : public Wakeup {
 public:
  EventWakeup() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

  void raise() override {
    if (event_) SetEvent(event_.get());
  }

  bool wait_until(MonoTime deadline) override {
    if (!event_) {
      // No event could be made: still never sleep past the deadline.
      Sleep(milliseconds_until(deadline));
      return false;
    }
    return WaitForSingleObject(event_.get(), milliseconds_until(deadline)) == WAIT_OBJECT_0;
  }

  void* native_handle() override { return event_.get(); }

 private:
  UniqueKernelHandle event_;
};

}  // namespace

WakeupPtr make_wakeup() { return std::make_shared<EventWakeup>(); }

}  // namespace brelmo
