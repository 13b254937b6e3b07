// A ByteStream for tests: reads hand out scripted chunks and time-outs in order; writes are
// recorded and may be made to fail or to trigger a scripted answer. With a clock, each read
// takes `read_takes` of it, and a scripted time-out moves it to the read's deadline.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <string_view>
#include <vector>

#include "runtime/byte_stream.h"
#include "support/manual_clock.h"

namespace brelmo::testing {

// For reads whose deadline does not matter to a test.
inline constexpr MonoTime kNoDeadline = MonoTime::max();

class ScriptedStream final : public ByteStream {
 public:
  // Each read returns at most one chunk (or the part of it that fits).
  void push(std::span<const std::uint8_t> bytes) {
    steps_.push_back({StreamStatus::Data, {bytes.begin(), bytes.end()}});
  }
  void push(std::string_view text) { push({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}); }
  // Delivers the bytes one read at a time, one byte each.
  void push_bytewise(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) push(std::span<const std::uint8_t>(&b, 1));
  }
  void push_timeout() { steps_.push_back({StreamStatus::Timeout, {}}); }
  // A read that gives back control early (the thread was woken).
  void push_yield() { steps_.push_back({StreamStatus::Yielded, {}}); }
  // What reads return once the script is used up.
  void end_with(StreamStatus status) { end_ = status; }

  StreamRead read_some(std::span<std::uint8_t> buffer, MonoTime deadline) override {
    ++reads;
    deadlines.push_back(deadline);
    if (clock != nullptr) clock->advance(read_takes);
    if (steps_.empty()) return finish(end_, deadline);
    Step& step = steps_.front();
    if (step.status != StreamStatus::Data) {
      const StreamStatus status = step.status;
      steps_.pop_front();
      return finish(status, deadline);
    }
    const std::size_t n = std::min(buffer.size(), step.bytes.size());
    std::copy_n(step.bytes.begin(), n, buffer.begin());
    step.bytes.erase(step.bytes.begin(), step.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    if (step.bytes.empty()) steps_.pop_front();
    return {StreamStatus::Data, n};
  }

  bool write_all(std::span<const std::uint8_t> bytes) override {
    if (fail_writes) return false;
    written.insert(written.end(), bytes.begin(), bytes.end());
    if (on_write) on_write(*this, bytes);
    return true;
  }

  void set_write_timeout(std::chrono::milliseconds timeout) override { write_timeout = timeout; }

  bool script_used_up() const { return steps_.empty(); }

  std::vector<std::uint8_t> written;
  bool fail_writes = false;
  int reads = 0;
  std::vector<MonoTime> deadlines;  // of every read, in order
  std::chrono::milliseconds write_timeout{0};
  ManualClock* clock = nullptr;
  std::chrono::milliseconds read_takes{0};
  std::function<void(ScriptedStream&, std::span<const std::uint8_t>)> on_write;

 private:
  StreamRead finish(StreamStatus status, MonoTime deadline) {
    if (status == StreamStatus::Timeout && clock != nullptr && deadline != kNoDeadline &&
        deadline > clock->monotonic_now()) {
      clock->advance(deadline - clock->monotonic_now());
    }
    return {status, 0};
  }

  struct Step {
    StreamStatus status;
    std::vector<std::uint8_t> bytes;
  };
  std::deque<Step> steps_;
  StreamStatus end_ = StreamStatus::Timeout;
};

}  // namespace brelmo::testing
