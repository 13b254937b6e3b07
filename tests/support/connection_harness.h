// Everything a session or the whole connection runtime needs, faked: clock, HTTP server,
// WebSocket links, frame pipeline, shared state and a data directory for the daily log.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/agent_state.h"
#include "runtime/connection_runtime.h"
#include "runtime/runtime_config.h"
#include "runtime/session_loop.h"
#include "support/fake_http.h"
#include "support/fake_link.h"
#include "support/log_events.h"
#include "support/manual_clock.h"
#include "support/manual_wakeup.h"
#include "support/temp_directory.h"

namespace brelmo::testing {

// A fixed activity snapshot, so tests can compare what is sent against known values.
inline ActivitySnapshot sample_activity() {
  ActivitySnapshot a;
  a.deviceId = *parse_uuid("a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6");
  a.computerName = "PC-DZIECKA";
  a.currentUser = "ola";
  a.agentVersion = "1.0.2";
  a.activeProcessName = "notepad.exe";
  a.activeWindowTitle = "Zadanie domowe";
  a.friendlyApplicationName = "Notatnik";
  a.applicationType = ApplicationType::Application;
  a.screen = {1920, 1080, "DISPLAY1", true};
  a.foregroundDuration = "00:00:01.0000000";
  return a;
}

struct ConnectionHarness {
  static constexpr const char* kBase = "https://server.test";

  // The defaults let a session register (token-1, expiring in 2099) and poll the preview state
  // without any scripting. Scripted answers still take priority over them.
  ConnectionHarness() {
    state->state.latest_activity = sample_activity();
    RequestChannel channel = make_request_channel(wakeup);
    pairing_sender = std::move(channel.sender);
    receiver = std::move(channel.receiver);
    http.set_default("/api/agent/register",
                     answer(200, R"({"sessionExpiresAtUtc":"2099-01-01T00:00:00Z","sessionToken":"token-1"})"));
    http.set_default("/api/agent/preview-state", answer(200, R"({"isRequested":false})"));
  }

  ConnectionServices services() {
    ConnectionServices s;
    s.clock = clock.clock();
    // clients_built counts every attempt. Clearing client_builds makes the builder return null, so
    // a test can simulate a client that cannot be built.
    s.build_http_client = [this]() -> std::unique_ptr<HttpClient> {
      ++clients_built;
      if (!client_builds) return nullptr;
      // Forwarding lets the runtime own a client while every request still reaches `http`, where
      // the test records and scripts it.
      return std::make_unique<ForwardingHttpClient>(http);
    };
    s.connect_link = links.connector();
    s.send_frame = frames.sender();
    s.read_bootstrap_token = [this] {
      // An unset bootstrap_token reads as no token.
      return bootstrap_token ? std::optional<SecretText>(SecretText(*bootstrap_token)) : std::nullopt;
    };
    return s;
  }

  // Hands the channel's receiving end to the config: one config per harness.
  RuntimeConfig make_config() {
    RuntimeConfig config;
    config.requests = std::move(receiver);
    // A fixed 32-byte credential with bytes 1 to 32.
    const std::uint8_t credential[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                         17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    config.device_credential = SecretBytes(credential, sizeof credential);
    config.device_id = *parse_uuid("a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6");
    config.data_directory = directory.path();
    config.base_address = base;
    config.state = state;
    config.stop = stop;
    config.wakeup = wakeup;
    config.http_only = http_only;
    return config;
  }

  SessionGrant grant(std::chrono::milliseconds lifetime = std::chrono::hours(24)) {
    // Uses the same token the register default hands out and expires `lifetime` after the manual
    // clock's current UTC time.
    return SessionGrant{SecretText("token-1"), clock.utc_now() + lifetime};
  }

  // Runs one session on this thread until it ends (a scheduled stop included). Later
  // sessions share the first one's config, as sessions of one runtime do.
  std::optional<ConnectionOutcome> run_session(SessionGrant g) {
    // The config is built once, on the first call, and so takes the channel's receiving end only
    // then.
    if (!session_config) session_config.emplace(make_config());
    const ConnectionServices s = services();
    const SessionResult result = brelmo::run_session(*session_config, s, http, std::move(g));
    // Records whether the link was established; the outcome alone does not show it.
    last_session_established = result.established;
    return result.outcome;
  }
  std::optional<ConnectionOutcome> run_session() { return run_session(grant()); }

  void run_runtime() { run_connection_runtime_with(make_config(), services()); }

  // As stop_agent does it: the flag, then a raise of the connection thread's wake-up.
  void stop_at(std::chrono::nanoseconds since_start) {
    // Runs when the manual clock reaches `since_start`; setting the flag before the raise means
    // the woken thread sees the stop.
    clock.at(since_start, [this] {
      stop->store(true);
      wakeup->raise();
    });
  }

  AgentState snapshot() { return snapshot_state(*state); }
  std::vector<std::string> events() const { return read_log_events(directory.path()); }

  TempDirectory directory;
  ManualClock clock;
  // The wake-up is shared with the config and the fake links, so a raise ends a link's wait the
  // same way a stop does.
  std::shared_ptr<ManualWakeup> wakeup = std::make_shared<ManualWakeup>(clock);
  std::string base = kBase;
  // Members are built in declaration order, so `clock` and `wakeup` already exist when the fakes
  // that hold references to them are built.
  FakeHttpClient http{clock, kBase};
  FakeLinkConnector links{clock, *wakeup};
  FakeFrames frames{clock};
  // The same state is given to the config, so snapshot() sees what the session wrote.
  SharedStatePtr state = std::make_shared<SharedState>();
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  RequestSender pairing_sender;
  RequestReceiver receiver;
  bool http_only = false;
  bool client_builds = true;
  int clients_built = 0;
  std::optional<std::string> bootstrap_token;
  std::optional<RuntimeConfig> session_config;
  bool last_session_established = false;
};

}  // namespace brelmo::testing
