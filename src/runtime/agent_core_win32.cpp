#include <chrono>

#include "runtime/agent_core.h"
#include "storage/daily_log.h"

namespace brelmo {
namespace {

// Until the device identity and the worker bodies exist, the agent runs as it does without
// an identity: the sampler thread only waits for the stop flag.
void wait_for_stop(StopFlag stop) {
  while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

AgentCore start_agent(const std::filesystem::path& data_directory, const std::string& server_base_address,
                      bool http_only) {
  (void)server_base_address;
  (void)http_only;
  AgentCore core;
  core.data_directory = data_directory;
  core.state = std::make_shared<SharedState>();
  core.stop = std::make_shared<std::atomic<bool>>(false);

  const std::optional<std::string> identity_error = std::string("Brak tożsamości urządzenia.");
  {
    std::lock_guard<std::mutex> guard(core.state->lock);
    core.state->state.identity_error = identity_error;
  }

  core.sampler_thread = std::thread(wait_for_stop, core.stop);
  RequestChannel channel = make_request_channel();
  core.requests = std::move(channel.sender);

  append_log_event(data_directory, "Identity.LoadFailed");
  update_state(*core.state, [](AgentState& s) { s.connection_text = kIdentityErrorText; });
  append_log_event(data_directory, "Agent.Started");
  channel.receiver.close();
  return core;
}

void stop_agent(AgentCore& core) {
  core.stop->store(true);
  if (core.connection_thread.joinable()) core.connection_thread.join();
  if (core.sampler_thread.joinable()) core.sampler_thread.join();
  append_log_event(core.data_directory, "Agent.Stopped");
}

}  // namespace brelmo
