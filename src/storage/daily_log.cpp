#include "storage/daily_log.h"

#include <chrono>

#include "storage/files.h"

namespace brelmo {

std::string log_file_name(UtcTime now, int offset_minutes) {
  return "agent-" + format_local_date(now, offset_minutes) + ".log";
}

std::string format_log_line(UtcTime now, int offset_minutes, std::string_view event_name) {
  std::string line = format_local_timestamp(now, offset_minutes);
  line += " INFO ";
  line += event_name;
  line += '\n';
  return line;
}

void append_log_event(const std::filesystem::path& data_directory, std::string_view event_name) {
  append_log_event(data_directory, event_name, system_clock_source());
}

void append_log_event(const std::filesystem::path& data_directory, std::string_view event_name, const Clock& clock) {
  // One reading of the clock for both the file name and the timestamp, so a line written
  // just before midnight lands in the file of the day that is ending.
  const UtcTime now = clock.utc_now();
  const int offset = local_offset_minutes(now);
  const std::filesystem::path directory = data_directory / "logs";
  if (!ensure_directory(directory)) return;
  append_line_to_file(directory / log_file_name(now, offset), format_log_line(now, offset, event_name));
}

}  // namespace brelmo
