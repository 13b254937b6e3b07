#include "runtime/agent_state.h"

#include "storage/daily_log.h"

namespace brelmo {

bool is_pairing_code_valid(const PairingCode& code, UtcTime now) { return code.expires_at > now; }

AgentState snapshot_state(SharedState& shared) {
  std::lock_guard<std::mutex> guard(shared.lock);
  return shared.state;
}

void set_connection_status(SharedState& shared, const std::string& text, bool connected) {
  std::lock_guard<std::mutex> guard(shared.lock);
  shared.state.connection_text = text;
  shared.state.connected = connected;
  if (!connected) shared.state.preview_active = false;
}

void set_preview_state(SharedState& shared, const std::filesystem::path& data_directory, bool active, bool full_screen) {
  bool changed = false;
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    changed = shared.state.preview_active != active || shared.state.preview_full_screen != full_screen;
    shared.state.preview_active = active;
    shared.state.preview_full_screen = full_screen;
  }
  // Logged after unlocking: no file I/O under the shared lock.
  if (changed) append_log_event(data_directory, active ? "Preview.StartedOrProfileChanged" : "Preview.Stopped");
}

bool RequestSender::send() const {
  if (!queue_) return false;
  std::lock_guard<std::mutex> guard(queue_->lock);
  if (!queue_->receiver_alive) return false;
  queue_->pending.push_back(PairingRequest{});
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

void RequestReceiver::close() {
  if (!queue_) return;
  {
    std::lock_guard<std::mutex> guard(queue_->lock);
    queue_->receiver_alive = false;
    queue_->pending.clear();
  }
  queue_.reset();
}

RequestChannel make_request_channel() {
  auto queue = std::make_shared<RequestQueue>();
  return RequestChannel{RequestSender(queue), RequestReceiver(queue)};
}

void request_pairing_code(const RequestSender& sender) { (void)sender.send(); }

}  // namespace brelmo
