// The facts the three threads share: one record behind one lock, the stop flag and the
// channel that carries pairing-code requests from the window to the connection thread.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/time.h"
#include "base/wakeup.h"
#include "status/activity.h"

namespace brelmo {

inline constexpr const char* kConnectingText = "Łączenie…";
inline constexpr const char* kIdentityErrorText = "Błąd tożsamości urządzenia";
inline constexpr const char* kPairingNeedsConnectionText =
    "Wymagane jest aktywne, uwierzytelnione połączenie z rodzicem.";

struct PairingCode {
  std::string code;
  UtcTime expires_at{};
};

// A code counts as valid while its expiry lies in the future.
bool is_pairing_code_valid(const PairingCode& code, UtcTime now);

struct AgentState {
  std::string device_id_text;
  std::string connection_text = kConnectingText;
  std::string pairing_text = kPairingNeedsConnectionText;
  std::string transport;
  std::optional<std::string> identity_error;
  std::optional<ActivitySnapshot> latest_activity;
  std::optional<PairingCode> pairing_code;
  bool connected = false;
  bool preview_active = false;
  bool preview_full_screen = false;
};

// The lock is held only to copy values in or out; nobody waits or does I/O under it.
struct SharedState {
  std::mutex lock;
  AgentState state;
  // Raised after every write, for a reader that waits for changes (test-agent mode); set
  // before any worker thread starts and never changed afterwards.
  WakeupPtr on_change;
};

using SharedStatePtr = std::shared_ptr<SharedState>;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

AgentState snapshot_state(SharedState& shared);

// Replaces the connection text and flag; a lost connection also ends the preview.
void set_connection_status(SharedState& shared, const std::string& text, bool connected);

// Stores the preview flags; logs "Preview.StartedOrProfileChanged" or "Preview.Stopped" when
// either value changed.
void set_preview_state(SharedState& shared, const std::filesystem::path& data_directory, bool active, bool full_screen);

// Stores the sampler's newest snapshot as latest_activity; only the move happens under the lock.
void publish_activity(SharedState& shared, ActivitySnapshot snapshot);

// Runs a small edit of the state under the lock.
template <typename Edit>
void update_state(SharedState& shared, Edit&& edit) {
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    edit(shared.state);
  }
  raise_if_set(shared.on_change);
}

// Reads from the state under the lock; unlike update_state it wakes no watcher.
template <typename Read>
auto read_state(SharedState& shared, Read&& read) {
  std::lock_guard<std::mutex> guard(shared.lock);
  return read(std::as_const(shared.state));
}

struct PairingRequest {};

// Unbounded multi-producer, single-consumer queue of pairing requests. Sends after the
// receiving end is gone are dropped silently.
struct RequestQueue {
  std::mutex lock;
  std::deque<PairingRequest> pending;
  bool receiver_alive = true;
  WakeupPtr receiver_wakeup;  // raised by each send, so the receiver need not poll
};

class RequestSender {
 public:
  RequestSender() = default;
  explicit RequestSender(std::shared_ptr<RequestQueue> queue) : queue_(std::move(queue)) {}
  bool send() const;

 private:
  std::shared_ptr<RequestQueue> queue_;
};

class RequestReceiver {
 public:
  RequestReceiver() = default;
  explicit RequestReceiver(std::shared_ptr<RequestQueue> queue) : queue_(std::move(queue)) {}
  RequestReceiver(RequestReceiver&&) noexcept = default;
  RequestReceiver& operator=(RequestReceiver&& other) noexcept;
  RequestReceiver(const RequestReceiver&) = delete;
  RequestReceiver& operator=(const RequestReceiver&) = delete;
  ~RequestReceiver() { close(); }

  // Never blocks.
  std::optional<PairingRequest> try_receive();
  // Whether a request waits, without taking it.
  bool has_pending() const;
  void close();

 private:
  std::shared_ptr<RequestQueue> queue_;
};

struct RequestChannel {
  RequestSender sender;
  RequestReceiver receiver;
};

// Each send raises `receiver_wakeup` (when given) after queueing.
RequestChannel make_request_channel(WakeupPtr receiver_wakeup = nullptr);

// Asks the connection thread for a pairing code; never blocks, the outcome is not reported.
void request_pairing_code(const RequestSender& sender);

}  // namespace brelmo
