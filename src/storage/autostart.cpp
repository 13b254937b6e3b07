#include "storage/autostart.h"

namespace brelmo {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string autostart_command_line(std::string_view executable_path) {
  std::string command = "\"";
  command += executable_path;
  command += "\" --startup";
  return command;
}

bool autostart_command_matches(std::string_view stored, std::string_view expected) {
  if (stored.size() != expected.size()) return false;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (ascii_lower(stored[i]) != ascii_lower(expected[i])) return false;
  }
  return true;
}

}  // namespace brelmo
