// Test-agent mode: the agent core for a bounded time against a loopback server, reporting its
// state on standard output as one JSON line per change.
#pragma once

#include <string>
#include <vector>

#include "runtime/agent_state.h"

namespace brelmo {

// {"connected":…,"deviceId":…,"error":…,"pairingCode":…,"preview":…,"transport":…}
std::string format_test_status_line(const AgentState& state);

// Windows only: validates the arguments, runs the agent and returns the process exit code.
int run_test_agent(const std::vector<std::wstring>& arguments);

}  // namespace brelmo
