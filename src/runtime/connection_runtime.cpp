#include "runtime/connection_runtime.h"

#include <algorithm>
#include <limits>

#include "runtime/server_address.h"
#include "runtime/session_loop.h"
#include "storage/daily_log.h"

namespace brelmo {
namespace {

std::uint32_t saturating_increment(std::uint32_t counter) {
  return counter == std::numeric_limits<std::uint32_t>::max() ? counter : counter + 1;
}

void end_turn_state(const RuntimeConfig& config) {
  set_preview_state(*config.state, config.data_directory, false, false);
  update_state(*config.state, [](AgentState& s) {
    s.connected = false;
    s.transport.clear();
  });
}

// How long to pause after a turn, and the attempt counter to go on with.
std::chrono::milliseconds pause_after(ConnectionOutcome outcome, bool established, std::uint32_t& counter,
                                      UtcTime now) {
  if (established) counter = 0;
  switch (outcome) {
    case ConnectionOutcome::SessionRenewal:
      // A renewal is routine only for a session that worked; one that fails before it is
      // established is a failed attempt like any other, or a broken server gets a storm.
      if (established) return kRenewalPause;
      counter = saturating_increment(counter);
      return reconnect_delay(counter, now);
    case ConnectionOutcome::AuthenticationFailed:
      counter = saturating_increment(counter);
      return kAuthenticationFailedPause;
    case ConnectionOutcome::Interrupted: break;
  }
  counter = saturating_increment(counter);
  return reconnect_delay(counter, now);
}

void announce(const RuntimeConfig& config, ConnectionOutcome outcome) {
  switch (outcome) {
    case ConnectionOutcome::Interrupted:
      set_connection_status(*config.state, kReconnectingText, false);
      append_log_event(config.data_directory, "Connection.Interrupted");
      return;
    case ConnectionOutcome::SessionRenewal:
      set_connection_status(*config.state, kRenewingSessionText, false);
      append_log_event(config.data_directory, "Connection.SessionRenewal");
      return;
    case ConnectionOutcome::AuthenticationFailed:
      set_connection_status(*config.state, kAuthenticationFailedText, false);
      append_log_event(config.data_directory, "Connection.AuthenticationFailed");
      return;
  }
}

void run_turns(RuntimeConfig& config, const ConnectionServices& services, HttpClient& http) {
  std::uint32_t counter = 0;
  while (true) {
    set_connection_status(*config.state, counter == 0 ? kConnectingText : kReconnectingText, false);
    SessionResult turn;
    auto grant = register_device(http, config.base_address, config.device_credential.span(), config.device_id,
                                 services.read_bootstrap_token, services.clock);
    if (grant) {
      append_log_event(config.data_directory, "Connection.Authenticated");
      turn = run_session(config, services, http, std::move(grant).value());
    } else {
      turn.outcome = grant.error();
    }
    end_turn_state(config);
    if (config.stop->load() || !turn.outcome) return;

    announce(config, *turn.outcome);
    const std::chrono::milliseconds pause =
        pause_after(*turn.outcome, turn.established, counter, services.clock.utc_now());
    if (wait_or_stop(pause, *config.stop, *config.wakeup, services.clock) == WaitResult::Stopped) return;
  }
}

}  // namespace

std::chrono::milliseconds reconnect_delay(std::uint32_t counter, UtcTime now) {
  const std::uint32_t exponent = std::min<std::uint32_t>(counter == 0 ? 0 : counter - 1, 5);
  const std::int64_t base_seconds = std::min<std::int64_t>(std::int64_t{1} << exponent, 30);
  const std::int64_t modulus = std::min<std::int64_t>(base_seconds * 250, 2000) + 1;
  const std::int64_t since_epoch_ms = std::chrono::floor<std::chrono::milliseconds>(now).time_since_epoch().count();
  const std::int64_t millisecond = ((since_epoch_ms % 1000) + 1000) % 1000;
  const std::int64_t jitter = millisecond % modulus;
  return std::chrono::milliseconds(std::min<std::int64_t>(base_seconds * 1000 + jitter, 30000));
}

WaitResult wait_or_stop(std::chrono::milliseconds duration, const std::atomic<bool>& stop, Wakeup& wakeup,
                        const Clock& clock) {
  const MonoTime deadline = clock.monotonic_now() + duration;
  while (true) {
    if (stop.load()) return WaitResult::Stopped;
    if (clock.monotonic_now() >= deadline) return WaitResult::Elapsed;
    wakeup.wait_until(deadline);
  }
}

void run_connection_runtime_with(RuntimeConfig config, const ConnectionServices& services) {
  std::unique_ptr<HttpClient> http = services.build_http_client ? services.build_http_client() : nullptr;
  if (!http || !validate_server_address(config.base_address)) {
    set_connection_status(*config.state, kInvalidConfigurationText, false);
    append_log_event(config.data_directory, "Connection.InvalidConfiguration");
  } else {
    if (!config.stop->load()) run_turns(config, services, *http);
    set_connection_status(*config.state, kStoppedText, false);
  }
  config.device_credential.wipe();
}

}  // namespace brelmo
