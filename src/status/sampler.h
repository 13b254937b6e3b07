// The foreground sampler: once a second, what is in front of the child and since when.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_version.h"
#include "base/time.h"
#include "base/uuid.h"
#include "base/wakeup.h"
#include "status/activity.h"

namespace brelmo {

inline constexpr const char* kFallbackComputerName = "Komputer";
inline constexpr const char* kFallbackUserName = "Użytkownik";
inline constexpr const char* kFallbackMonitorName = "DISPLAY1";
inline constexpr std::size_t kMaxProcessNameScalars = 512;
inline constexpr std::size_t kMaxWindowTitleScalars = 2048;
inline constexpr std::size_t kMaxFriendlyNameScalars = 512;

// What the sampler remembers between ticks. Image path and version strings are a cache for
// last_process_id and are refreshed only when the foreground process changes.
struct SamplerState {
  std::string image_path;
  std::vector<std::string> version_strings;  // empty, or product name and file description
  std::uintptr_t last_window = 0;            // 0: none yet (a null window restarts the period anyway)
  UtcTime foreground_since{};
  std::uint32_t last_process_id = 0;
  // The same cache for the app inside a Store app's frame, whose own process differs.
  std::string hosted_image_path;
  std::vector<std::string> hosted_version_strings;
  std::uint32_t hosted_process_id = 0;
};

SamplerState make_sampler_state(UtcTime now);

// hh:mm:ss.fffffff of the whole milliseconds, preceded by "<days>." from one day on;
// negative differences count as zero.
std::string format_foreground_duration(std::chrono::nanoseconds difference);

// The process name without a final lowercase ".exe"; other spellings keep their extension.
std::string short_process_name(std::string_view process_name);

// The last path component after "\" or "/"; empty when the path ends in a separator.
std::string final_path_component(std::string_view path);

// A monitor device name without its leading "\\.\" prefixes.
std::string strip_monitor_prefix(std::string_view device_name);

// An environment value read as UTF-16: nullopt (missing) or unpaired surrogates give the
// fallback.
std::string environment_text_or(const std::optional<std::u16string>& value, std::string_view fallback);

// Turns a UTF-16 buffer from the system into UTF-8, stopping at the first terminator.
std::string system_text(std::u16string_view units);

inline constexpr std::chrono::seconds kSamplePeriod{1};

// Where each snapshot goes; the agent keeps the newest as its latest activity.
using ActivitySink = std::function<void(ActivitySnapshot snapshot)>;

// The sampler loop without the sampling: take a snapshot, hand it to `publish`, then sleep
// until a second after the snapshot began (at once when it took longer); the stop flag is
// looked at before and after each sleep, and the stop's raise of the wake-up ends the sleep
// early.
void run_sampler_loop(const std::atomic<bool>& stop, Wakeup& wakeup, const ActivitySink& publish,
                      const std::function<ActivitySnapshot()>& take_snapshot, const Clock& clock);

}  // namespace brelmo
