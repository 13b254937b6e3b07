// The status events a test run wrote to the daily log of its data directory.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace brelmo::testing {

// Event names in file order (files in name order); " INFO " separates time and event.
inline std::vector<std::string> read_log_events(const std::filesystem::path& data_directory) {
  std::vector<std::filesystem::path> files;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(data_directory / "logs", ignored)) {
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> events;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      const auto separator = line.find(" INFO ");
      if (separator != std::string::npos) events.push_back(line.substr(separator + 6));
    }
  }
  return events;
}

inline int count_event(const std::vector<std::string>& events, const std::string& name) {
  return static_cast<int>(std::count(events.begin(), events.end(), name));
}

}  // namespace brelmo::testing
