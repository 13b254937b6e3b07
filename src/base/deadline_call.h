// Bounds a blocking call that takes no time-out of its own (name resolution): it runs on a
// thread of its own while the caller waits until a deadline. A call that overruns is left
// behind: its thread runs on, detached, and its result is dropped when it finally returns.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/time.h"

namespace brelmo {

// The result of `work`, or nothing when the deadline came first (or no thread could be
// started). `work` must not throw.
template <typename T>
std::optional<T> call_with_deadline(std::function<T()> work, MonoTime deadline) {
  struct Outcome {
    std::mutex lock;
    std::condition_variable done;
    std::optional<T> value;
  };
  auto outcome = std::make_shared<Outcome>();
  try {
    std::thread([outcome, work = std::move(work)] {
      T value = work();
      {
        std::lock_guard<std::mutex> guard(outcome->lock);
        outcome->value.emplace(std::move(value));
      }
      outcome->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock<std::mutex> guard(outcome->lock);
  outcome->done.wait_until(guard, deadline, [&] { return outcome->value.has_value(); });
  if (!outcome->value) return std::nullopt;
  return std::move(outcome->value);
}

}  // namespace brelmo
