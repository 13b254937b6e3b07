#include <windows.h>
#include <tlhelp32.h>
#include <winver.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "base/handle_win32.h"
#include "base/time_win32.h"
#include "base/utf_win32.h"
#include "status/classification.h"
#include "status/sampler.h"
#include "status/sampler_win32.h"

namespace brelmo {
namespace {

constexpr DWORD kImagePathUnits = 32768;
constexpr int kWindowTitleUnits = 2049;
constexpr DWORD kMaxVersionResourceBytes = 4'000'000;
constexpr WORD kDefaultLanguage = 0x0409;
constexpr WORD kDefaultCodePage = 0x04B0;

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
  return to_utf8(std::wstring_view(buffer.data(), length));
}

std::string query_version_string(const void* data, WORD language, WORD code_page, const wchar_t* name) {
  wchar_t sub_block[80];
  std::swprintf(sub_block, sizeof sub_block / sizeof sub_block[0], L"\\StringFileInfo\\%04x%04x\\%ls",
                static_cast<unsigned>(language), static_cast<unsigned>(code_page), name);
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data, sub_block, &value, &length) || value == nullptr || length == 0) return {};
  // The length counts the terminating unit.
  return to_utf8(std::wstring_view(static_cast<const wchar_t*>(value), length - 1));
}

std::string read_window_title(HWND window) {
  wchar_t buffer[kWindowTitleUnits];
  const int length = GetWindowTextW(window, buffer, kWindowTitleUnits);
  return to_utf8(std::wstring_view(buffer, length > 0 ? static_cast<std::size_t>(length) : 0));
}

DWORD read_window_process_id(HWND window) {
  DWORD process_id = 0;
  if (window != nullptr) GetWindowThreadProcessId(window, &process_id);
  return process_id;
}

BOOL CALLBACK collect_child(HWND child, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
  return TRUE;
}

std::vector<HWND> read_child_windows(HWND window) {
  std::vector<HWND> children;
  if (window != nullptr) EnumChildWindows(window, collect_child, reinterpret_cast<LPARAM>(&children));
  return children;
}

bool read_monitor_info(HWND window, MONITORINFOEXW& info) {
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
  info.cbSize = sizeof info;
  return monitor != nullptr && GetMonitorInfoW(monitor, &info) != FALSE;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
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

// Path and version strings are read only for a new process id: the version resource can be
// megabytes.
void refresh_process_cache(const DesktopAccess& desktop, DWORD process_id, std::uint32_t& cached_id,
                           std::string& image_path, std::vector<std::string>& version_strings) {
  cached_id = process_id;
  image_path = desktop.image_path(process_id);
  version_strings = image_path.empty() ? std::vector<std::string>{} : desktop.version_strings(image_path);
}

std::string process_name_of(const DesktopAccess& desktop, const std::string& image_path, DWORD process_id) {
  std::string name = final_path_component(image_path);
  if (name.empty()) name = desktop.snapshot_process_name(process_id);
  return name;
}

}  // namespace

std::vector<std::string> read_version_strings(const std::string& image_path) {
  const std::wstring path = to_wide(image_path);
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

DesktopAccess system_desktop() {
  DesktopAccess desktop;
  desktop.foreground_window = [] { return GetForegroundWindow(); };
  desktop.window_process_id = read_window_process_id;
  desktop.window_title = read_window_title;
  desktop.child_windows = read_child_windows;
  desktop.image_path = query_image_path;
  desktop.version_strings = read_version_strings;
  desktop.snapshot_process_name = [](DWORD process_id) { return process_name_from_snapshot(process_id); };
  desktop.monitor_info = read_monitor_info;
  desktop.system_metric = [](int index) { return GetSystemMetrics(index); };
  return desktop;
}

bool is_store_app_frame_host(std::string_view process_name) {
  return equal_ignoring_ascii_case(process_name, "ApplicationFrameHost.exe");
}

HWND hosted_app_window(const DesktopAccess& desktop, HWND frame, DWORD frame_process_id) {
  for (HWND child : desktop.child_windows(frame)) {
    const DWORD owner = desktop.window_process_id(child);
    if (owner != 0 && owner != frame_process_id) return child;
  }
  return nullptr;
}

ScreenInfo read_screen(const DesktopAccess& desktop, HWND window) {
  ScreenInfo screen;
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (desktop.monitor_info(window, info)) {
    screen.activeMonitor =
        strip_monitor_prefix(system_text(std::u16string(std::begin(info.szDevice), std::end(info.szDevice))));
    screen.width = info.rcMonitor.right - info.rcMonitor.left;
    screen.height = info.rcMonitor.bottom - info.rcMonitor.top;
    screen.isPrimaryMonitor = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  } else {
    screen.width = desktop.system_metric(SM_CXSCREEN);
    screen.height = desktop.system_metric(SM_CYSCREEN);
    screen.activeMonitor = kFallbackMonitorName;
    screen.isPrimaryMonitor = true;
  }
  return screen;
}

ActivitySnapshot take_activity_snapshot(SamplerState& state, const Uuid& device_id, const Clock& clock,
                                        const DesktopAccess& desktop) {
  const UtcTime now = clock.utc_now();
  HWND window = desktop.foreground_window();
  const DWORD process_id = window != nullptr ? desktop.window_process_id(window) : 0;

  // A new window restarts the period even within one program; a new title does not.
  const auto window_value = reinterpret_cast<std::uintptr_t>(window);
  if (window == nullptr || window_value != state.last_window) {
    state.last_window = window_value;
    state.foreground_since = now;
  }
  if (process_id != state.last_process_id) {
    refresh_process_cache(desktop, process_id, state.last_process_id, state.image_path, state.version_strings);
  }

  std::string title = desktop.window_title(window);
  std::string process_name = process_name_of(desktop, state.image_path, process_id);
  const std::string* image_path = &state.image_path;
  const std::vector<std::string>* version_strings = &state.version_strings;
  // Every Store app would read "Application Frame Host": report the app inside the frame.
  if (is_store_app_frame_host(process_name)) {
    if (HWND hosted = hosted_app_window(desktop, window, process_id)) {
      const DWORD hosted_id = desktop.window_process_id(hosted);
      if (hosted_id != state.hosted_process_id) {
        refresh_process_cache(desktop, hosted_id, state.hosted_process_id, state.hosted_image_path,
                              state.hosted_version_strings);
      }
      process_name = process_name_of(desktop, state.hosted_image_path, hosted_id);
      image_path = &state.hosted_image_path;
      version_strings = &state.hosted_version_strings;
      // The frame's caption is the app's name too; the app's own title says more when it has one.
      if (std::string hosted_title = desktop.window_title(hosted); !hosted_title.empty()) {
        title = std::move(hosted_title);
      }
    }
  }
  const ApplicationClassification classification =
      classify_application(short_process_name(process_name), title, *image_path, *version_strings);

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
  snapshot.screen = read_screen(desktop, window);
  snapshot.foregroundSinceUtc = state.foreground_since;
  snapshot.foregroundDuration = format_foreground_duration(now - state.foreground_since);
  return snapshot;
}

ActivitySnapshot take_activity_snapshot(SamplerState& state, const Uuid& device_id, const Clock& clock) {
  return take_activity_snapshot(state, device_id, clock, system_desktop());
}

ActivitySnapshot take_activity_snapshot(SamplerState& state, const Uuid& device_id) {
  return take_activity_snapshot(state, device_id, precise_clock());
}

void run_activity_sampler(const std::atomic<bool>& stop, Wakeup& wakeup, const ActivitySink& publish,
                          const Uuid& device_id, const Clock& clock) {
  SamplerState state = make_sampler_state(clock.utc_now());
  const DesktopAccess desktop = system_desktop();
  run_sampler_loop(
      stop, wakeup, publish, [&] { return take_activity_snapshot(state, device_id, clock, desktop); }, clock);
}

void run_activity_sampler(const std::atomic<bool>& stop, Wakeup& wakeup, const ActivitySink& publish,
                          const Uuid& device_id) {
  run_activity_sampler(stop, wakeup, publish, device_id, precise_clock());
}

}  // namespace brelmo
