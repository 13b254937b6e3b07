// Starting and stopping the agent's worker threads around the shared state.
#pragma once

#include <filesystem>
#include <string>
#include <thread>

#include "runtime/agent_state.h"

namespace brelmo {

struct AgentCore {
  RequestSender requests;
  std::filesystem::path data_directory;
  SharedStatePtr state;
  StopFlag stop;
  WakeupPtr connection_wakeup;  // raised by the stop and by pairing requests
  WakeupPtr sampler_wakeup;     // raised by the stop
  std::thread connection_thread;  // not joinable when no identity could be loaded
  std::thread sampler_thread;
};

// Never fails: identity problems are recorded in the state and the agent runs without a
// server connection. `state_watcher`, when given, is raised after every change of the state.
AgentCore start_agent(const std::filesystem::path& data_directory, const std::string& server_base_address,
                      bool http_only, WakeupPtr state_watcher = nullptr);

// Sets the stop flag and wakes both threads, joins the connection thread and then the sampler,
// logs "Agent.Stopped".
void stop_agent(AgentCore& core);

}  // namespace brelmo
