#include "test_agent.h"

#include <nlohmann/json.hpp>

namespace brelmo {

std::string format_test_status_line(const AgentState& state) {
  // nlohmann's object keeps its keys sorted, which gives the byte order the line needs.
  nlohmann::json line = {
      {"connected", state.connected},
      {"deviceId", state.device_id_text},
      {"error", state.identity_error ? nlohmann::json(*state.identity_error) : nlohmann::json(nullptr)},
      {"pairingCode", state.pairing_code ? nlohmann::json(state.pairing_code->code) : nlohmann::json(nullptr)},
      {"preview", state.preview_active},
      {"transport", state.transport},
  };
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace brelmo
