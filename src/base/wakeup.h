// How a worker thread sleeps: until its next deadline, or until another thread wakes it (the
// stop, a pairing request, a change of the shared state), whichever comes first. Waiting on
// an event instead of polling keeps an idle agent from waking the machine many times a second.
#pragma once

#include <memory>

#include "base/time.h"

namespace brelmo {

class Wakeup {
 public:
  virtual ~Wakeup() = default;

  // Any thread. A raise that finds nobody waiting is kept for the next wait.
  virtual void raise() = 0;

  // Waits until `deadline` or a raise, whichever comes first, and consumes the raise; true
  // when raised. A deadline in the past still takes a kept raise.
  virtual bool wait_until(MonoTime deadline) = 0;

  // The Windows event behind the wake-up, so a socket wait can include it; null where there
  // is none (natively, and in tests).
  virtual void* native_handle() { return nullptr; }
};

using WakeupPtr = std::shared_ptr<Wakeup>;

// Waits on the steady clock: an auto-reset event on Windows, a condition variable natively.
WakeupPtr make_wakeup();

// Raises the wake-up when there is one.
inline void raise_if_set(const WakeupPtr& wakeup) {
  if (wakeup) wakeup->raise();
}

}  // namespace brelmo
