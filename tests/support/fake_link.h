// A scripted SessionLink and a connector that hands such links out, both on a ManualClock.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime_config.h"
#include "runtime/session_link.h"
#include "base/wakeup.h"
#include "support/manual_clock.h"

namespace brelmo::testing {

// What the test sees of one link, also after the session dropped it.
struct FakeLinkState {
  struct Incoming {
    std::chrono::nanoseconds at;  // clock time since creation from which it can be read
    LinkEvent event;
  };
  std::deque<Incoming> incoming;
  std::vector<std::string> sent_texts;
  std::vector<std::chrono::milliseconds> sent_text_times;
  int binaries_sent = 0;
  std::vector<std::uint8_t> last_binary;
  int flushes = 0;
  int reads = 0;
  bool fail_text_sends = false;
  bool fail_binary_sends = false;
  bool fail_flush = false;
  bool close_sent = false;
  bool dropped = false;
  std::chrono::milliseconds opened_at{0};
  std::optional<std::chrono::milliseconds> dropped_at;

  void push(std::chrono::nanoseconds at, LinkEventKind kind, std::string text = {}) {
    incoming.push_back({at, LinkEvent{kind, std::move(text)}});
  }
  // Sent texts whose "type" member is the given one (a plain search suffices for tests).
  int count_sent(const std::string& type) const { return static_cast<int>(times_sent(type).size()); }
  std::vector<std::chrono::milliseconds> times_sent(const std::string& type) const {
    std::vector<std::chrono::milliseconds> times;
    for (std::size_t i = 0; i < sent_texts.size(); ++i) {
      // Every message ends with its "type" member, the last in byte order.
      if (sent_texts[i].ends_with("\"type\":\"" + type + "\"}")) times.push_back(sent_text_times[i]);
    }
    return times;
  }
};

class FakeLink final : public SessionLink {
 public:
  FakeLink(ManualClock& clock, Wakeup& wakeup, std::shared_ptr<FakeLinkState> state)
      : clock_(clock), wakeup_(wakeup), state_(std::move(state)) {}
  ~FakeLink() override {
    state_->dropped = true;
    state_->dropped_at = clock_.elapsed();
  }

  // Like the real link: waits until the deadline, the next scripted arrival or a raise of
  // the connection thread's wake-up, whichever comes first.
  LinkEvent read(MonoTime deadline) override {
    ++state_->reads;
    auto& incoming = state_->incoming;
    const auto arrived = [&] {
      return !incoming.empty() && ManualClock::mono_at(incoming.front().at) <= clock_.monotonic_now();
    };
    if (!arrived()) {
      MonoTime until = deadline;
      if (!incoming.empty()) until = std::min(until, ManualClock::mono_at(incoming.front().at));
      if (until > clock_.monotonic_now()) wakeup_.wait_until(until);
    }
    if (!arrived()) return {};
    LinkEvent event = std::move(incoming.front().event);
    incoming.pop_front();
    return event;
  }
  bool send_text(std::string_view text) override {
    if (state_->fail_text_sends) return false;
    state_->sent_texts.emplace_back(text);
    state_->sent_text_times.push_back(clock_.elapsed());
    return true;
  }
  bool send_binary(std::span<const std::uint8_t> bytes) override {
    if (state_->fail_binary_sends) return false;
    ++state_->binaries_sent;
    state_->last_binary.assign(bytes.begin(), bytes.end());
    return true;
  }
  bool flush() override {
    ++state_->flushes;
    return !state_->fail_flush;
  }
  void send_close() override { state_->close_sent = true; }

 private:
  ManualClock& clock_;
  Wakeup& wakeup_;
  std::shared_ptr<FakeLinkState> state_;
};

// Each attempt takes the next scripted outcome: a link (its state) or a refusal. With
// nothing scripted, attempts are refused.
class FakeLinkConnector {
 public:
  FakeLinkConnector(ManualClock& clock, Wakeup& wakeup) : clock_(clock), wakeup_(wakeup) {}

  std::shared_ptr<FakeLinkState> accept_next() {
    auto state = std::make_shared<FakeLinkState>();
    outcomes_.push_back(state);
    return state;
  }
  void refuse_next(int times = 1) {
    for (int i = 0; i < times; ++i) outcomes_.push_back(nullptr);
  }
  // Every attempt from now on succeeds with a fresh link.
  void accept_all() { accept_all_ = true; }

  LinkConnector connector() {
    return [this](std::string_view, const Uuid&, std::string_view token) -> std::unique_ptr<SessionLink> {
      attempts.push_back(clock_.elapsed());
      tokens.emplace_back(token);
      clock_.advance(attempt_takes);
      std::shared_ptr<FakeLinkState> state;
      if (!outcomes_.empty()) {
        state = outcomes_.front();
        outcomes_.pop_front();
      } else if (accept_all_) {
        state = std::make_shared<FakeLinkState>();
      }
      if (!state) return nullptr;
      state->opened_at = clock_.elapsed();
      opened.push_back(state);
      return std::make_unique<FakeLink>(clock_, wakeup_, state);
    };
  }

  std::vector<std::chrono::milliseconds> attempts;
  std::vector<std::string> tokens;
  std::vector<std::shared_ptr<FakeLinkState>> opened;
  std::chrono::milliseconds attempt_takes{0};

 private:
  ManualClock& clock_;
  Wakeup& wakeup_;
  std::deque<std::shared_ptr<FakeLinkState>> outcomes_;
  bool accept_all_ = false;
};

// The frame pipeline: each frame takes scripted time and gives a scripted result (Sent when
// nothing is scripted); a frame over a link goes out through the link's binary send.
class FakeFrames {
 public:
  explicit FakeFrames(ManualClock& clock) : clock_(clock) {}

  struct Taken {
    std::chrono::milliseconds at;
    bool full_screen;
    bool over_link;
  };

  void script(FrameSendResult result, int times = 1) {
    for (int i = 0; i < times; ++i) results_.push_back(result);
  }

  FrameSender sender() {
    return [this](bool full_screen, FrameChannel& channel) {
      taken.push_back({clock_.elapsed(), full_screen, channel.link != nullptr});
      clock_.advance(frame_takes);
      FrameSendResult result = FrameSendResult::Sent;
      if (!results_.empty()) {
        result = results_.front();
        results_.pop_front();
      }
      if (channel.link != nullptr && result == FrameSendResult::Sent) {
        ++channel.sequence.last_used;
        const std::uint8_t frame[4] = {'P', 'C', 'F', '1'};
        if (!channel.link->send_binary(frame)) result = FrameSendResult::Failed;
      }
      return result;
    };
  }

  std::vector<Taken> taken;
  std::chrono::milliseconds frame_takes{0};

 private:
  ManualClock& clock_;
  std::deque<FrameSendResult> results_;
};

}  // namespace brelmo::testing
