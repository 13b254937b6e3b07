// The JSON form of an activity snapshot that both transports send as "status".
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "status/activity.h"

namespace brelmo {

// "Unknown", "Application" or "Game".
const char* application_type_name(ApplicationType type);

// Fourteen keys, "screen" with four; nlohmann's default object keeps keys sorted, so the
// compact text lists them in ascending byte order.
nlohmann::json to_heartbeat_status(const ActivitySnapshot& snapshot);

// Compact JSON text that never throws: invalid UTF-8 in a string becomes U+FFFD.
std::string dump_compact_json(const nlohmann::json& value);

}  // namespace brelmo
