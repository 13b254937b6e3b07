// The daily diary of status events: one line per event, only the time and the event name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/time.h"

namespace brelmo {

// One day's file never grows past about this: a week of normal use writes a few kilobytes a
// day, so only a fault (a server that ends every session at once, say) can come near it, and
// then the disk is worth more than the rest of that day's lines, which are dropped.
inline constexpr std::uintmax_t kMaxDailyLogBytes = 1024 * 1024;

// Appends one line to logs/agent-YYYY-MM-DD.log under the data directory. Never fails its
// caller: any failure loses only this line.
void append_log_event(const std::filesystem::path& data_directory, std::string_view event_name);

// The same at the clock's UTC time; the offset is the system's local offset at that instant.
void append_log_event(const std::filesystem::path& data_directory, std::string_view event_name, const Clock& clock);

// "agent-YYYY-MM-DD.log" for the local date of the instant.
std::string log_file_name(UtcTime now, int offset_minutes);

// "YYYY-MM-DD HH:MM:SS +hh:mm INFO <event>\n".
std::string format_log_line(UtcTime now, int offset_minutes, std::string_view event_name);

// Opens the file for appending and writes the line in one write, unless the file has reached
// kMaxDailyLogBytes; failures are swallowed.
void append_line_to_file(const std::filesystem::path& file, std::string_view line);

}  // namespace brelmo
