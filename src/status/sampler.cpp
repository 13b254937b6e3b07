#include "status/sampler.h"

#include <algorithm>
#include <cstdio>

#include "base/utf.h"

namespace brelmo {
namespace {

bool has_unpaired_surrogate(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

}  // namespace

SamplerState make_sampler_state(UtcTime now) {
  SamplerState state;
  state.foreground_since = now;
  return state;
}

std::string format_foreground_duration(std::chrono::nanoseconds difference) {
  const long long ms =
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(difference).count());
  constexpr long long kDay = 86'400'000;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld.%03lld0000", (ms / 3'600'000) % 24, (ms / 60'000) % 60,
                (ms / 1'000) % 60, ms % 1'000);
  if (ms < kDay) return buffer;
  return std::to_string(ms / kDay) + "." + buffer;
}

std::string short_process_name(std::string_view process_name) {
  if (process_name.ends_with(".exe")) process_name.remove_suffix(4);
  return std::string(process_name);
}

std::string final_path_component(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

std::string strip_monitor_prefix(std::string_view device_name) {
  constexpr std::string_view kPrefix = "\\\\.\\";
  while (device_name.starts_with(kPrefix)) device_name.remove_prefix(kPrefix.size());
  return std::string(device_name);
}

std::string environment_text_or(const std::optional<std::u16string>& value, std::string_view fallback) {
  if (!value || has_unpaired_surrogate(*value)) return std::string(fallback);
  return utf16_to_utf8(*value);
}

std::string system_text(std::u16string_view units) {
  const std::size_t terminator = units.find(u'\0');
  return utf16_to_utf8(units.substr(0, terminator));
}

void run_sampler_loop(const std::atomic<bool>& stop, Wakeup& wakeup, const ActivitySink& publish,
                      const std::function<ActivitySnapshot()>& take_snapshot, const Clock& clock) {
  if (stop.load()) return;
  for (;;) {
    const MonoTime next_tick = clock.monotonic_now() + kSamplePeriod;
    publish(take_snapshot());
    while (!stop.load() && clock.monotonic_now() < next_tick) wakeup.wait_until(next_tick);
    if (stop.load()) return;
  }
}

}  // namespace brelmo
