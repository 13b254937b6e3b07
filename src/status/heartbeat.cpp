#include "status/heartbeat.h"

#include "base/time.h"
#include "base/utf.h"
#include "base/uuid.h"

namespace brelmo {
namespace {

// The sampler only produces valid UTF-8, but a stray invalid byte must not make a later
// dump() throw in the connection thread.
std::string valid_utf8(const std::string& text) {
  return is_valid_utf8(text) ? text : utf32_to_utf8(utf8_to_utf32(text));
}

}  // namespace

const char* application_type_name(ApplicationType type) {
  switch (type) {
    case ApplicationType::Application: return "Application";
    case ApplicationType::Game: return "Game";
    case ApplicationType::Unknown: break;
  }
  return "Unknown";
}

nlohmann::json to_heartbeat_status(const ActivitySnapshot& snapshot) {
  nlohmann::json screen = nlohmann::json::object();
  screen["width"] = snapshot.screen.width;
  screen["height"] = snapshot.screen.height;
  screen["activeMonitor"] = valid_utf8(snapshot.screen.activeMonitor);
  screen["isPrimaryMonitor"] = snapshot.screen.isPrimaryMonitor;

  nlohmann::json status = nlohmann::json::object();
  status["protocolVersion"] = snapshot.protocolVersion;
  status["deviceId"] = format_uuid(snapshot.deviceId);
  status["computerName"] = valid_utf8(snapshot.computerName);
  status["currentUser"] = valid_utf8(snapshot.currentUser);
  status["agentVersion"] = valid_utf8(snapshot.agentVersion);
  status["timestampUtc"] = format_rfc3339_utc(snapshot.timestampUtc);
  status["activeProcessName"] = valid_utf8(snapshot.activeProcessName);
  status["activeWindowTitle"] = valid_utf8(snapshot.activeWindowTitle);
  status["friendlyApplicationName"] = valid_utf8(snapshot.friendlyApplicationName);
  status["applicationType"] = application_type_name(snapshot.applicationType);
  status["gameConfidence"] = snapshot.gameConfidence;
  status["screen"] = std::move(screen);
  status["foregroundSinceUtc"] = format_rfc3339_utc(snapshot.foregroundSinceUtc);
  status["foregroundDuration"] = valid_utf8(snapshot.foregroundDuration);
  return status;
}

std::string dump_compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace brelmo
