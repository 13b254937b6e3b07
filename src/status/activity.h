// One sample of what the child is doing in front of the computer.
#pragma once

#include <cstdint>
#include <string>

#include "base/time.h"
#include "base/uuid.h"

namespace brelmo {

enum class ApplicationType : std::uint8_t { Unknown = 0, Application = 1, Game = 2 };

struct ScreenInfo {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::string activeMonitor;
  bool isPrimaryMonitor = false;
};

struct ActivitySnapshot {
  std::uint32_t protocolVersion = 1;
  Uuid deviceId;
  std::string computerName;
  std::string currentUser;
  std::string agentVersion;
  UtcTime timestampUtc{};
  std::string activeProcessName;
  std::string activeWindowTitle;
  std::string friendlyApplicationName;
  ApplicationType applicationType = ApplicationType::Unknown;
  std::uint32_t gameConfidence = 0;
  ScreenInfo screen;
  UtcTime foregroundSinceUtc{};
  std::string foregroundDuration;
};

}  // namespace brelmo
