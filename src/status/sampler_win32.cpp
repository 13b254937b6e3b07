#include <windows.h>
#include <tlhelp32.h>
#include <winver.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "base/handle_win32.h"
#include "base/utf.h"
#include "status/classification.h"
#include "status/sampler.h"

namespace brelmo {
namespace {

constexpr DWORD kImagePathUnits = 32768;
constexpr int kWindowTitleUnits = 2049;
constexpr DWORD kMaxVersionResourceBytes = 4'000'000;
constexpr WORD kDefaultLanguage = 0x0409;
constexpr WORD kDefaultCodePage = 0x04B0;
// FILETIME counts 100 ns from 1601-01-01; this many of them lie before 1970-01-01.
constexpr long long kFileTimeUnixEpoch = 116'444'736'000'000'000LL;

std::string from_wide(const wchar_t* text, std::size_t length) {
  return utf16_to_utf8(std::u16string(text, text + length));
}

UtcTime precise_utc_now() {
  FILETIME file_time{};
  GetSystemTimePreciseAsFileTime(&file_time);
  const long long ticks =
      static_cast<long long>((static_cast<unsigned long long>(file_time.dwHighDateTime) << 32) | file_time.dwLowDateTime);
  return UtcTime(std::chrono::nanoseconds((ticks - kFileTimeUnixEpoch) * 100));
}

Clock precise_clock() {
  Clock clock = system_clock_source();
  clock.utc_now = precise_utc_now;
  return clock;
}

std::string query_image_path(DWORD process_id) {
  const UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return {};
  std::vector<wchar_t> buffer(kImagePathUnits);
  DWORD length = kImagePathUnits;
  if (!QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &length)) return {};
  return from_wide(buffer.data(), length);
}

std::string query_version_string(const void* data, WORD language, WORD code_page, const wchar_t* name) {
  wchar_t sub_block[80];
  std::swprintf(sub_block, sizeof sub_block / sizeof sub_block[0], L"\\StringFileInfo\\%04x%04x\\%ls",
                static_cast<unsigned>(language), static_cast<unsigned>(code_page), name);
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data, sub_block, &value, &length) || value == nullptr || length == 0) return {};
  // The length counts the terminating unit.
  return from_wide(static_cast<const wchar_t*>(value), length - 1);
}

std::string read_window_title(HWND window) {
  wchar_t buffer[kWindowTitleUnits];
  const int length = GetWindowTextW(window, buffer, kWindowTitleUnits);
  return from_wide(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

ScreenInfo read_screen(HWND window) {
  ScreenInfo screen;
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) {
    screen.activeMonitor =
        strip_monitor_prefix(system_text(std::u16string(std::begin(info.szDevice), std::end(info.szDevice))));
    screen.width = info.rcMonitor.right - info.rcMonitor.left;
    screen.height = info.rcMonitor.bottom - info.rcMonitor.top;
    screen.isPrimaryMonitor = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  } else {
    screen.width = GetSystemMetrics(SM_CXSCREEN);
    screen.height = GetSystemMetrics(SM_CYSCREEN);
    screen.activeMonitor = kFallbackMonitorName;
    screen.isPrimaryMonitor = true;
  }
  return screen;
}

std::optional<std::u16string> read_environment(const wchar_t* name) {
  std::vector<wchar_t> buffer(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::u16string();
    }
    // A result as large as the buffer is the size needed, terminator included.
    if (length < buffer.size()) return std::u16string(buffer.data(), buffer.data() + length);
    buffer.resize(length);
  }
}

void refresh_process_cache(SamplerState& state, DWORD process_id) {
  state.last_process_id = process_id;
  state.image_path = query_image_path(process_id);
  state.version_strings = state.image_path.empty() ? std::vector<std::string>{} : read_version_strings(state.image_path);
}

}  // namespace

std::vector<std::string> read_version_strings(const std::string& image_path) {
  const std::u16string path16 = utf8_to_utf16(image_path);
  const std::wstring path(path16.begin(), path16.end());
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size < 1 || size > kMaxVersionResourceBytes) return {};
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return {};

  WORD language = kDefaultLanguage;
  WORD code_page = kDefaultCodePage;
  void* translation = nullptr;
  UINT translation_length = 0;
  if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &translation, &translation_length) &&
      translation != nullptr && translation_length >= 4) {
    WORD pair[2];
    std::memcpy(pair, translation, sizeof pair);
    language = pair[0];
    code_page = pair[1];
  }
  return {query_version_string(data.data(), language, code_page, L"ProductName"),
          query_version_string(data.data(), language, code_page, L"FileDescription")};
}

// Used when the process cannot be opened (elevated or protected processes).
std::string process_name_from_snapshot(std::uint32_t process_id) {
  const UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return {};
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == process_id) {
      return system_text(std::u16string(std::begin(entry.szExeFile), std::end(entry.szExeFile)));
    }
  }
  return {};
}

ActivitySnapshot take_activity_snapshot(SamplerState& state, const Uuid& device_id, const Clock& clock) {
  const UtcTime now = clock.utc_now();
  HWND window = GetForegroundWindow();
  DWORD process_id = 0;
  if (window != nullptr) GetWindowThreadProcessId(window, &process_id);

  // A new window restarts the period even within one program; a new title does not.
  const auto window_value = reinterpret_cast<std::uintptr_t>(window);
  if (window == nullptr || window_value != state.last_window) {
    state.last_window = window_value;
    state.foreground_since = now;
  }
  if (process_id != state.last_process_id) refresh_process_cache(state, process_id);

  const std::string title = read_window_title(window);
  std::string process_name = final_path_component(state.image_path);
  if (process_name.empty()) process_name = process_name_from_snapshot(process_id);
  const ApplicationClassification classification =
      classify_application(short_process_name(process_name), title, state.image_path, state.version_strings);

  ActivitySnapshot snapshot;
  snapshot.protocolVersion = 1;
  snapshot.deviceId = device_id;
  snapshot.computerName = environment_text_or(read_environment(L"COMPUTERNAME"), kFallbackComputerName);
  snapshot.currentUser = environment_text_or(read_environment(L"USERNAME"), kFallbackUserName);
  snapshot.agentVersion = kAgentVersion;
  snapshot.timestampUtc = now;
  snapshot.activeProcessName = truncate_scalars(process_name, kMaxProcessNameScalars);
  snapshot.activeWindowTitle = truncate_scalars(title, kMaxWindowTitleScalars);
  snapshot.friendlyApplicationName = truncate_scalars(classification.friendly_name, kMaxFriendlyNameScalars);
  snapshot.applicationType = classification.type;
  snapshot.gameConfidence = classification.game_confidence;
  snapshot.screen = read_screen(window);
  snapshot.foregroundSinceUtc = state.foreground_since;
  snapshot.foregroundDuration = format_foreground_duration(now - state.foreground_since);
  return snapshot;
}

ActivitySnapshot take_activity_snapshot(SamplerState& state, const Uuid& device_id) {
  return take_activity_snapshot(state, device_id, precise_clock());
}

void run_activity_sampler(StopFlag stop, WakeupPtr wakeup, SharedStatePtr shared, Uuid device_id,
                          const Clock& clock) {
  SamplerState state = make_sampler_state(clock.utc_now());
  run_sampler_loop(
      stop, *wakeup, *shared, [&] { return take_activity_snapshot(state, device_id, clock); }, clock);
}

void run_activity_sampler(StopFlag stop, WakeupPtr wakeup, SharedStatePtr shared, Uuid device_id) {
  run_activity_sampler(std::move(stop), std::move(wakeup), std::move(shared), device_id, precise_clock());
}

}  // namespace brelmo
