#include <chrono>
#include <cstdlib>

#include "runtime/agent_core.h"
#include "runtime/connection_runtime.h"
#include "status/sampler_win32.h"
#include "storage/daily_log.h"
#include "storage/identity.h"

namespace brelmo {
namespace {

// A worker that cannot start leaves the agent unable to do its job: end the process.
template <typename Body, typename... Args>
std::thread start_worker(Body&& body, Args&&... args) {
  try {
    return std::thread(std::forward<Body>(body), std::forward<Args>(args)...);
  } catch (...) {
    std::abort();
  }
}

}  // namespace

AgentCore start_agent(const std::filesystem::path& data_directory, const std::string& server_base_address,
                      bool http_only, WakeupPtr state_watcher) {
  Result<DeviceIdentity, std::string> identity = load_or_create_identity(data_directory);

  AgentCore core;
  core.data_directory = data_directory;
  core.state = std::make_shared<SharedState>();
  core.stop = std::make_shared<std::atomic<bool>>(false);
  core.state->on_change = std::move(state_watcher);
  core.connection_wakeup = make_wakeup();
  core.sampler_wakeup = make_wakeup();
  Uuid device_id{};
  if (identity) {
    device_id = identity->device_id;
    core.state->state.device_id_text = format_uuid(device_id);
  } else {
    core.state->state.identity_error = identity.error();
    core.state->state.connection_text = kIdentityErrorText;
  }

  // The first snapshot is taken here so a heartbeat never finds the slot empty.
  SamplerState first_sample = make_sampler_state(system_utc_now());
  core.state->state.latest_activity = take_activity_snapshot(first_sample, device_id);

  core.sampler_thread = StoppingThread(
      start_worker(
          [](StopFlag stop, WakeupPtr wakeup, SharedStatePtr state, Uuid id) {
            run_activity_sampler(
                *stop, *wakeup, [&](ActivitySnapshot snapshot) { publish_activity(*state, std::move(snapshot)); }, id);
          },
          core.stop, core.sampler_wakeup, core.state, device_id),
      core.stop, core.sampler_wakeup);

  RequestChannel channel = make_request_channel(core.connection_wakeup);
  core.requests = std::move(channel.sender);

  if (!identity) {
    // Only the event name is logged; the reason stays in the state for the window.
    append_log_event(data_directory, "Identity.LoadFailed");
    update_state(*core.state, [](AgentState& s) { s.connection_text = kIdentityErrorText; });
    append_log_event(data_directory, "Agent.Started");
    channel.receiver.close();
    return core;
  }

  RuntimeConfig config;
  config.requests = std::move(channel.receiver);
  config.device_credential = std::move(identity->device_credential);
  config.device_id = device_id;
  config.data_directory = data_directory;
  config.base_address = server_base_address;
  config.state = core.state;
  config.stop = core.stop;
  config.wakeup = core.connection_wakeup;
  config.http_only = http_only;
  core.connection_thread = StoppingThread(
      start_worker([](RuntimeConfig runtime_config) { run_connection_runtime(std::move(runtime_config)); },
                   std::move(config)),
      core.stop, core.connection_wakeup);
  append_log_event(data_directory, "Agent.Started");
  return core;
}

void stop_agent(AgentCore& core) {
  core.stop->store(true);
  raise_if_set(core.connection_wakeup);
  raise_if_set(core.sampler_wakeup);
  core.connection_thread.join();
  core.sampler_thread.join();
  append_log_event(core.data_directory, "Agent.Stopped");
}

}  // namespace brelmo
