#include "runtime/agent_state.h"

#include "storage/daily_log.h"

namespace brelmo {

bool is_pairing_code_valid(const PairingCode& code, UtcTime now) { return code.expires_at > now; }

AgentState snapshot_state(SharedState& shared) {
  std::lock_guard<std::mutex> guard(shared.lock);
  return shared.state;
}

void set_connection_status(SharedState& shared, const std::string& text, bool connected) {
  update_state(shared, [&](AgentState& state) {
    state.connection_text = text;
    state.connected = connected;
    if (!connected) state.preview_active = false;
  });
}

void set_preview_state(SharedState& shared, const std::filesystem::path& data_directory, bool active,
                       bool full_screen) {
  bool changed = false;
  update_state(shared, [&](AgentState& state) {
    changed = state.preview_active != active || state.preview_full_screen != full_screen;
    state.preview_active = active;
    state.preview_full_screen = full_screen;
  });
  // Logged after unlocking: no file I/O under the shared lock.
  if (changed) append_log_event(data_directory, active ? "Preview.StartedOrProfileChanged" : "Preview.Stopped");
}

void publish_activity(SharedState& shared, ActivitySnapshot snapshot) {
  update_state(shared, [&](AgentState& state) { state.latest_activity = std::move(snapshot); });
}

bool RequestSender::send() const {
  if (!queue_) return false;
  {
    std::lock_guard<std::mutex> guard(queue_->lock);
    if (!queue_->receiver_alive) return false;
    queue_->pending.push_back(PairingRequest{});
  }
  raise_if_set(queue_->receiver_wakeup);
  return true;
}

RequestReceiver& RequestReceiver::operator=(RequestReceiver&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

std::optional<PairingRequest> RequestReceiver::try_receive() {
  if (!queue_) return std::nullopt;
  std::lock_guard<std::mutex> guard(queue_->lock);
  if (queue_->pending.empty()) return std::nullopt;
  queue_->pending.pop_front();
  return PairingRequest{};
}

bool RequestReceiver::has_pending() const {
  if (!queue_) return false;
  std::lock_guard<std::mutex> guard(queue_->lock);
  return !queue_->pending.empty();
}

void RequestReceiver::close() {
  if (!queue_) return;
  {
    std::lock_guard<std::mutex> guard(queue_->lock);
    queue_->receiver_alive = false;
    queue_->pending.clear();
  }
  queue_.reset();
}

RequestChannel make_request_channel(WakeupPtr receiver_wakeup) {
  auto queue = std::make_shared<RequestQueue>();
  queue->receiver_wakeup = std::move(receiver_wakeup);
  return RequestChannel{RequestSender(queue), RequestReceiver(queue)};
}

void request_pairing_code(const RequestSender& sender) { (void)sender.send(); }

}  // namespace brelmo
