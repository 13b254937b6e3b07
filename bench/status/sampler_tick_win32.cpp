// Cost of one sampler tick: with the foreground process unchanged (cache hit) and with a
// changed process (image path and version resource read again). Prints figures only.
// Brings tests/tools/foreground_app.exe (built beside it) to the front when it is there,
// so the changed-process case reads a real version resource.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/handle_win32.h"
#include "status/sampler.h"
#include "status/sampler_win32.h"

namespace {

using brelmo::SamplerState;

// 300 rounds put the median at sorted index 150 and p95 at index 285.
constexpr int kRounds = 300;

void pump_messages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// Launches foreground_app.exe from this executable's own directory, with the window title as its
// argument, and waits for that window to appear. The caller gets the process handle to close it
// later.
HWND start_foreground_app(brelmo::UniqueKernelHandle& process) {
  std::wstring path(32768, L'\0');
  // The buffer is cut to the length GetModuleFileNameW returned, then to the part up to and
  // including the last slash or backslash, which leaves the directory.
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  path.resize(path.find_last_of(L"\\/") + 1);
  std::wstring command = L"\"" + path + L"foreground_app.exe\" \"Brelmo Próba - pomiar\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return nullptr;
  }
  process.reset(info.hProcess);
  // Only the process handle is kept. The thread handle is not needed.
  CloseHandle(info.hThread);
  // Polls for the window for up to 500 × 20 ms = 10 s, matching both the class and the title given
  // on the command line.
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (HWND window = FindWindowW(L"BrelmoForegroundApp", L"Brelmo Próba - pomiar")) return window;
    Sleep(20);
  }
  return nullptr;
}

template <typename Prepare>
void measure(const char* label, SamplerState& state, Prepare prepare) {
  std::vector<double> micros;
  micros.reserve(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    prepare(state);
    const auto start = std::chrono::steady_clock::now();
    const brelmo::ActivitySnapshot snapshot = brelmo::take_activity_snapshot(state, brelmo::Uuid{});
    const auto end = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    // A sanity check printed per round, in case a snapshot came back without a process name.
    if (snapshot.activeProcessName.empty()) std::printf("(no process name)\n");
  }
  // The samples are sorted so that median, p95 and max are read by index: 150, 285 and the last.
  std::sort(micros.begin(), micros.end());
  double sum = 0;
  for (double m : micros) sum += m;
  std::printf("%-28s rounds %d  mean %8.1f us  median %8.1f us  p95 %8.1f us  max %8.1f us\n", label, kRounds,
              sum / kRounds, micros[kRounds / 2], micros[kRounds * 95 / 100], micros.back());
}

}  // namespace

int main() {
  brelmo::UniqueKernelHandle process;
  HWND window = start_foreground_app(process);
  if (window == nullptr) {
    std::printf("foreground_app.exe not found beside the benchmark: build tests/tools first\n");
    return 1;
  }
  // Tries up to 100 times, 20 ms apart, to get the window to the front, pumping messages between
  // attempts.
  for (int attempt = 0; attempt < 100 && GetForegroundWindow() != window; ++attempt) {
    SetForegroundWindow(window);
    pump_messages();
    Sleep(20);
  }
  SamplerState state = brelmo::make_sampler_state(brelmo::UtcTime{});
  // The first snapshot fills the cache for this process, so the unchanged case below measures
  // cache hits from its first round.
  brelmo::take_activity_snapshot(state, brelmo::Uuid{});
  std::printf("foreground: %s, version strings: %zu\n", state.image_path.c_str(), state.version_strings.size());

  measure("unchanged process", state, [](SamplerState&) {});
  // Clearing last_process_id before each round makes every tick treat the process as new.
  measure("changed process", state, [](SamplerState& s) { s.last_process_id = 0; });

  PostMessageW(window, WM_CLOSE, 0, 0);
  // Waits up to 10 s for the app to close, so it is not left running.
  WaitForSingleObject(process.get(), 10'000);
  return 0;
}
