// Starting and stopping the agent's worker threads around the shared state.
#pragma once

#include <filesystem>
#include <string>

#include "runtime/agent_state.h"
#include "runtime/stopping_thread.h"

namespace brelmo {

// Destroying a core that is still running stops and joins its threads (without the log line
// of stop_agent): the connection first, being declared last, as stop_agent does.
struct AgentCore {
  RequestSender requests;
  std::filesystem::path data_directory;
  SharedStatePtr state;
  StopFlag stop;
  WakeupPtr connection_wakeup;  // raised by the stop and by pairing requests
  WakeupPtr sampler_wakeup;     // raised by the stop
  StoppingThread sampler_thread;
  StoppingThread connection_thread;  // not joinable when no identity could be loaded
};

// Never fails: identity problems are recorded in the state and the agent runs without a
// server connection. `state_watcher`, when given, is raised after every change of the state.
AgentCore start_agent(const std::filesystem::path& data_directory, const std::string& server_base_address,
                      bool http_only, WakeupPtr state_watcher = nullptr);

// Sets the stop flag and wakes both threads, joins the connection thread and then the sampler,
// logs "Agent.Stopped".
void stop_agent(AgentCore& core);

}  // namespace brelmo
