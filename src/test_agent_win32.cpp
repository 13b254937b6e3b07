#include <windows.h>

#include <chrono>

#include "base/utf_win32.h"
#include "runtime/agent_core.h"
#include "storage/files.h"
#include "test_agent.h"
#include "test_agent_arguments.h"

namespace brelmo {
namespace {

// A GUI program has no console of its own: when started from a console window without
// redirection, borrow the parent's so the lines are still visible.
HANDLE standard_handle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) return handle;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return nullptr;
  handle = GetStdHandle(which);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

void write_all(HANDLE handle, std::string_view text) {
  if (handle == nullptr) return;
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace

int run_test_agent(const std::vector<std::wstring>& arguments) {
  std::vector<std::string> utf8_arguments;
  utf8_arguments.reserve(arguments.size());
  for (const std::wstring& argument : arguments) utf8_arguments.push_back(to_utf8(argument));

  const std::filesystem::path normal_directory = data_directory();
  const auto options = parse_test_agent_arguments(utf8_arguments, to_utf8(normal_directory.native()));
  if (!options) {
    write_all(standard_handle(STD_ERROR_HANDLE), options.error() + "\n");
    return 1;
  }

  const HANDLE out = standard_handle(STD_OUTPUT_HANDLE);
  // Every change of the state wakes the loop, so a line follows its change at once and the
  // loop sleeps while nothing changes.
  const WakeupPtr state_changed = make_wakeup();
  AgentCore core = start_agent(std::filesystem::path(to_wide(options->data_directory)), options->server_base_address,
                               options->http_only, state_changed);
  const auto deadline = std::chrono::steady_clock::now() + options->duration;
  bool pairing_requested = false;
  std::string last_line;
  bool printed_any = false;
  while (std::chrono::steady_clock::now() < deadline) {
    const AgentState state = snapshot_state(*core.state);
    if (state.connected && !pairing_requested) {
      request_pairing_code(core.requests);
      pairing_requested = true;
    }
    const std::string line = format_test_status_line(state);
    if (!printed_any || line != last_line) {
      write_all(out, line + "\n");
      last_line = line;
      printed_any = true;
    }
    state_changed->wait_until(deadline);
  }
  stop_agent(core);
  return 0;
}

}  // namespace brelmo
