#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "agent_version.h"
#include "base/handle_win32.h"
#include "base/utf_win32.h"
#include "status/sampler.h"
#include "status/sampler_win32.h"
#include "support/temp_directory.h"

namespace brelmo {
namespace {

using namespace std::chrono_literals;

std::wstring own_executable_path() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::wstring beside_own_executable(const wchar_t* name) {
  std::wstring path = own_executable_path();
  path.resize(path.find_last_of(L"\\/") + 1);
  return path + name;
}

void pump_messages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

bool bring_to_front(HWND window) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    SetForegroundWindow(window);
    pump_messages();
    if (GetForegroundWindow() == window) return true;
    Sleep(20);
  }
  return false;
}

// A top-level window of the test process itself, destroyed with the object.
class TestWindow {
 public:
  explicit TestWindow(const std::string& title) {
    static const ATOM window_class = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"BrelmoSamplerTestWindow";
      return RegisterClassW(&wc);
    }();
    window_ = CreateWindowExW(0, MAKEINTATOM(window_class), to_wide(title).c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                              50, 50, 300, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    pump_messages();
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  ~TestWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
    pump_messages();
  }
  HWND get() const { return window_; }

 private:
  HWND window_ = nullptr;
};

// The other program (tests/tools/foreground_app), closed and awaited on destruction. With a
// parent it opens a child window inside that (another process's) window instead.
class ForegroundApp {
 public:
  explicit ForegroundApp(const std::string& title, HWND parent = nullptr, const std::wstring& program = path()) {
    std::wstring command = L"\"" + program + L"\" \"" + to_wide(title) + L"\"";
    if (parent != nullptr) command += L" --child-of " + std::to_wstring(reinterpret_cast<std::uintptr_t>(parent));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return;
    process_.reset(info.hProcess);
    UniqueKernelHandle thread(info.hThread);
    process_id_ = info.dwProcessId;
    const std::wstring wide_title = to_wide(title);
    for (int attempt = 0; attempt < 500 && window_ == nullptr; ++attempt) {
      window_ = FindWindowExW(parent, nullptr, L"BrelmoForegroundApp", wide_title.c_str());
      if (window_ == nullptr) Sleep(20);
    }
  }
  ForegroundApp(const ForegroundApp&) = delete;
  ForegroundApp& operator=(const ForegroundApp&) = delete;
  ~ForegroundApp() {
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (process_ && WaitForSingleObject(process_.get(), 10'000) != WAIT_OBJECT_0) TerminateProcess(process_.get(), 1);
  }
  static std::wstring path() { return beside_own_executable(L"foreground_app.exe"); }
  HWND window() const { return window_; }
  DWORD process_id() const { return process_id_; }

 private:
  UniqueKernelHandle process_;
  DWORD process_id_ = 0;
  HWND window_ = nullptr;
};

// A clock that only moves when told to.
struct ManualClock {
  UtcTime now = utc_from_civil(CivilTime{2025, 3, 14, 9, 26, 53, 589'793'200});
  Clock clock() {
    Clock c = system_clock_source();
    c.utc_now = [this] { return now; };
    return c;
  }
};

std::string environment(const char* name, const char* fallback) {
  const std::wstring wide = to_wide(name);
  wchar_t buffer[512];
  const DWORD length = GetEnvironmentVariableW(wide.c_str(), buffer, 512);
  return length == 0 || length >= 512 ? fallback : to_utf8(std::wstring(buffer, length));
}

TEST(TakeActivitySnapshot, DescribesOwnWindowInFront) {
  const std::string title = "Brelmo próba – zadanie domowe";
  TestWindow window(title);
  ASSERT_TRUE(bring_to_front(window.get()));
  ManualClock time;
  SamplerState state = make_sampler_state(time.now);
  const Uuid id{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

  const ActivitySnapshot s = take_activity_snapshot(state, id, time.clock());

  const std::string exe_name = final_path_component(to_utf8(own_executable_path()));
  EXPECT_EQ(s.protocolVersion, 1u);
  EXPECT_EQ(s.deviceId, id);
  EXPECT_EQ(s.agentVersion, kAgentVersion);
  EXPECT_EQ(s.timestampUtc, time.now);
  EXPECT_EQ(s.activeProcessName, exe_name);
  EXPECT_EQ(s.activeWindowTitle, title);
  EXPECT_EQ(s.friendlyApplicationName, title);  // no version resource, no store folder
  EXPECT_EQ(s.applicationType, ApplicationType::Unknown);
  EXPECT_EQ(s.gameConfidence, 0u);
  EXPECT_EQ(s.screen.width, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(s.screen.height, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_FALSE(s.screen.activeMonitor.empty());
  EXPECT_FALSE(s.screen.activeMonitor.starts_with("\\\\.\\")) << s.screen.activeMonitor;
  EXPECT_TRUE(s.screen.isPrimaryMonitor);
  EXPECT_EQ(s.computerName, environment("COMPUTERNAME", kFallbackComputerName));
  EXPECT_EQ(s.currentUser, environment("USERNAME", kFallbackUserName));
  EXPECT_EQ(s.foregroundSinceUtc, time.now);
  EXPECT_EQ(s.foregroundDuration, "00:00:00.0000000");
  EXPECT_EQ(state.last_process_id, GetCurrentProcessId());
  EXPECT_EQ(final_path_component(state.image_path), exe_name);
  EXPECT_TRUE(state.version_strings.empty());
}

TEST(TakeActivitySnapshot, ForegroundPeriodFollowsTheWindowNotTheTitle) {
  TestWindow first("Pierwsze okno");
  ASSERT_TRUE(bring_to_front(first.get()));
  ManualClock time;
  SamplerState state = make_sampler_state(time.now);
  const UtcTime start = time.now;
  take_activity_snapshot(state, Uuid{}, time.clock());

  // The cache is refreshed only for a new process id: a planted path must survive.
  state.image_path = "C:\\planted\\kept.exe";
  time.now += 1500ms;
  ActivitySnapshot s = take_activity_snapshot(state, Uuid{}, time.clock());
  EXPECT_EQ(s.foregroundSinceUtc, start);
  EXPECT_EQ(s.foregroundDuration, "00:00:01.5000000");
  EXPECT_EQ(s.activeProcessName, "kept.exe");

  SetWindowTextW(first.get(), L"Nowy tytuł");
  time.now += 25h + 3min + 4s - 1500ms + 500ms;
  s = take_activity_snapshot(state, Uuid{}, time.clock());
  EXPECT_EQ(s.activeWindowTitle, "Nowy tytuł");
  EXPECT_EQ(s.foregroundSinceUtc, start);
  EXPECT_EQ(s.foregroundDuration, "1.01:03:04.5000000");

  TestWindow second("Drugie okno");
  ASSERT_TRUE(bring_to_front(second.get()));
  time.now += 2s;
  s = take_activity_snapshot(state, Uuid{}, time.clock());
  EXPECT_EQ(s.activeWindowTitle, "Drugie okno");
  EXPECT_EQ(s.foregroundSinceUtc, time.now);
  EXPECT_EQ(s.foregroundDuration, "00:00:00.0000000");
  EXPECT_EQ(state.image_path, "C:\\planted\\kept.exe");  // same process: not re-read

  time.now -= 10s;  // the wall clock moved backwards
  s = take_activity_snapshot(state, Uuid{}, time.clock());
  EXPECT_EQ(s.foregroundDuration, "00:00:00.0000000");
}

TEST(TakeActivitySnapshot, LongTitleIsCutTo2048ScalarValues) {
  std::string long_title;
  for (int i = 0; i < 3000; ++i) long_title += "ą";
  TestWindow window(long_title);
  ASSERT_TRUE(bring_to_front(window.get()));
  SamplerState state = make_sampler_state(UtcTime{});
  const ActivitySnapshot s = take_activity_snapshot(state, Uuid{});
  EXPECT_EQ(s.activeWindowTitle, long_title.substr(0, 2048 * 2));
  EXPECT_EQ(s.friendlyApplicationName, long_title.substr(0, 512 * 2));
}

TEST(TakeActivitySnapshot, ReadsAnotherProgramAndItsVersionStrings) {
  const std::string title = "Brelmo Próba - notatki.txt";
  ForegroundApp app(title);
  ASSERT_NE(app.window(), nullptr) << "foreground_app.exe did not open its window";
  ASSERT_TRUE(bring_to_front(app.window()));
  ManualClock time;
  SamplerState state = make_sampler_state(time.now);

  const ActivitySnapshot s = take_activity_snapshot(state, Uuid{}, time.clock());
  EXPECT_EQ(s.activeProcessName, "foreground_app.exe");
  EXPECT_EQ(s.activeWindowTitle, title);
  EXPECT_EQ(state.last_process_id, app.process_id());
  EXPECT_EQ(state.version_strings, (std::vector<std::string>{"Brelmo Próba", "Okno próbne Brelmo"}));
  EXPECT_EQ(s.friendlyApplicationName, title);  // the title only extends the product name

  // Back to a window of the test process: a new process id refreshes the cache.
  TestWindow own("Okno testu");
  ASSERT_TRUE(bring_to_front(own.get()));
  const ActivitySnapshot back = take_activity_snapshot(state, Uuid{}, time.clock());
  EXPECT_EQ(state.last_process_id, GetCurrentProcessId());
  EXPECT_TRUE(state.version_strings.empty());
  EXPECT_EQ(back.friendlyApplicationName, "Okno testu");
}

TEST(TakeActivitySnapshot, ProductNameWinsOverAnUnrelatedTitle) {
  ForegroundApp app("Ustawienia");
  ASSERT_NE(app.window(), nullptr);
  ASSERT_TRUE(bring_to_front(app.window()));
  SamplerState state = make_sampler_state(UtcTime{});
  const ActivitySnapshot s = take_activity_snapshot(state, Uuid{});
  EXPECT_EQ(s.friendlyApplicationName, "Brelmo Próba");
}

TEST(ReadVersionStrings, UsesTheTranslationTableAndFailsQuietly) {
  EXPECT_EQ(read_version_strings(to_utf8(ForegroundApp::path())),
            (std::vector<std::string>{"Brelmo Próba", "Okno próbne Brelmo"}));
  EXPECT_TRUE(read_version_strings(to_utf8(own_executable_path())).empty());
  EXPECT_TRUE(read_version_strings("C:\\nie\\ma\\takiego.exe").empty());
  EXPECT_TRUE(read_version_strings("").empty());
}

TEST(ProcessNameFromSnapshot, FindsOwnProcessAndNothingForAnUnknownId) {
  EXPECT_EQ(process_name_from_snapshot(GetCurrentProcessId()), final_path_component(to_utf8(own_executable_path())));
  EXPECT_EQ(process_name_from_snapshot(0xFFFFFFF0u), "");
}

TEST(RunActivitySampler, PublishesASnapshotAndStopsAtTheNextWait) {
  TestWindow window("Okno próbkowania");
  ASSERT_TRUE(bring_to_front(window.get()));
  std::atomic<bool> stop{false};
  std::optional<ActivitySnapshot> latest;
  int published = 0;
  std::atomic<int> waits{0};
  std::atomic<int> clock_reads{0};
  Clock clock = system_clock_source();
  const UtcTime fixed = utc_from_civil(CivilTime{2025, 6, 1, 12, 0, 0, 0});
  clock.utc_now = [&] {
    ++clock_reads;
    return fixed;
  };
  // The flag is set during the first wait, as stop_agent would while the thread sleeps.
  struct StopDuringWait final : Wakeup {
    std::atomic<int>& waits;
    std::atomic<bool>& stop;
    StopDuringWait(std::atomic<int>& w, std::atomic<bool>& s) : waits(w), stop(s) {}
    void raise() override {}
    bool wait_until(MonoTime) override {
      ++waits;
      stop.store(true);
      return true;
    }
  };
  StopDuringWait wakeup(waits, stop);
  const Uuid id{{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}};

  // The sampler reads this thread's window title, which this thread must answer.
  std::atomic<bool> finished{false};
  std::thread sampler([&] {
    run_activity_sampler(
        stop, wakeup,
        [&](ActivitySnapshot snapshot) {
          latest = std::move(snapshot);
          ++published;
        },
        id, clock);
    finished = true;
  });
  while (!finished) {
    pump_messages();
    Sleep(5);
  }
  sampler.join();

  EXPECT_EQ(waits.load(), 1);
  EXPECT_EQ(clock_reads.load(), 2);  // the state's start and one snapshot
  EXPECT_EQ(published, 1);
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->deviceId, id);
  EXPECT_EQ(latest->timestampUtc, fixed);
  EXPECT_EQ(latest->activeWindowTitle, "Okno próbkowania");
}

// A desktop of made-up windows and processes, for what Wine cannot show.
struct FakeDesktop {
  struct Window {
    DWORD process_id = 0;
    std::string title;
    std::vector<HWND> children;
  };
  struct Process {
    std::string image_path;  // empty: cannot be opened
    std::string snapshot_name;
    std::vector<std::string> version_strings;
  };
  std::map<HWND, Window> windows;
  std::map<DWORD, Process> processes;
  HWND foreground = nullptr;
  std::map<DWORD, int> path_reads;
  std::optional<MONITORINFOEXW> monitor;  // nullopt: GetMonitorInfoW fails
  int screen_width = 1024;
  int screen_height = 600;

  DesktopAccess access() {
    DesktopAccess d;
    d.foreground_window = [this] { return foreground; };
    d.window_process_id = [this](HWND w) { return windows.count(w) != 0 ? windows[w].process_id : 0; };
    d.window_title = [this](HWND w) { return windows.count(w) != 0 ? windows[w].title : std::string(); };
    d.child_windows = [this](HWND w) { return windows.count(w) != 0 ? windows[w].children : std::vector<HWND>{}; };
    d.image_path = [this](DWORD id) {
      ++path_reads[id];
      return processes[id].image_path;
    };
    d.version_strings = [this](const std::string& path) {
      for (const auto& [id, process] : processes) {
        if (process.image_path == path) return process.version_strings;
      }
      return std::vector<std::string>{};
    };
    d.snapshot_process_name = [this](DWORD id) { return processes[id].snapshot_name; };
    d.monitor_info = [this](HWND, MONITORINFOEXW& info) {
      if (!monitor) return false;
      info = *monitor;
      return true;
    };
    d.system_metric = [this](int index) { return index == SM_CXSCREEN ? screen_width : screen_height; };
    return d;
  }
};

HWND fake_window(std::uintptr_t n) { return reinterpret_cast<HWND>(n); }

constexpr DWORD kFrameHost = 100;
const HWND kFrame = fake_window(0x1000);
const HWND kFrameTitleBar = fake_window(0x1001);
const HWND kHostedApp = fake_window(0x1002);

// ApplicationFrameHost's frame with its own title-bar child and, optionally, an app's window of
// another process inside.
FakeDesktop store_app_desktop(DWORD app, const FakeDesktop::Process& app_process, const std::string& app_title) {
  FakeDesktop desktop;
  desktop.processes[kFrameHost] = {"C:\\Windows\\System32\\ApplicationFrameHost.exe",
                                   "ApplicationFrameHost.exe",
                                   {"Microsoft® Windows® Operating System", "Application Frame Host"}};
  desktop.windows[kFrame] = {kFrameHost, "Minecraft", {kFrameTitleBar, kHostedApp}};
  desktop.windows[kFrameTitleBar] = {kFrameHost, "", {}};
  desktop.windows[kHostedApp] = {app, app_title, {}};
  desktop.processes[app] = app_process;
  desktop.foreground = kFrame;
  return desktop;
}

const FakeDesktop::Process kMinecraft = {
    "C:\\Program Files\\WindowsApps\\Microsoft.MinecraftUWP_1.21.4401.0_x64__8wekyb3d8bbwe\\Minecraft.Windows.exe",
    "Minecraft.Windows.exe",
    {"Minecraft", "Minecraft"}};

TEST(StoreApps, TheAppInsideTheFrameIsReportedNotTheFrameHost) {
  struct Case {
    const char* what;
    FakeDesktop desktop;
    std::string process;
    std::string title;
    std::string friendly;
    ApplicationType type;
    std::uint32_t confidence;
  };
  FakeDesktop suspended = store_app_desktop(200, kMinecraft, "Minecraft");
  suspended.windows[kFrame].children = {kFrameTitleBar};  // the app's window left the frame
  FakeDesktop elevated_host = store_app_desktop(200, kMinecraft, "Minecraft");
  elevated_host.processes[kFrameHost].image_path.clear();  // named by the process snapshot only
  FakeDesktop embedding = store_app_desktop(200, kMinecraft, "Minecraft");
  embedding.processes[kFrameHost] = {"C:\\Narzedzia\\okno.exe", "okno.exe", {}};
  Case cases[] = {
      {"Minecraft for Windows", store_app_desktop(200, kMinecraft, "Minecraft"), "Minecraft.Windows.exe", "Minecraft",
       "Minecraft", ApplicationType::Game, 95},
      {"Settings",
       store_app_desktop(300,
                         {"C:\\Windows\\ImmersiveControlPanel\\SystemSettings.exe",
                          "SystemSettings.exe",
                          {"Microsoft® Windows® Operating System", "Ustawienia"}},
                         "Ustawienia"),
       "SystemSettings.exe", "Ustawienia", "Ustawienia", ApplicationType::Unknown, 0},
      {"an app window without a title keeps the frame's", store_app_desktop(200, kMinecraft, ""),
       "Minecraft.Windows.exe", "Minecraft", "Minecraft", ApplicationType::Game, 95},
      {"an app that cannot be opened", store_app_desktop(400, {"", "Netflix.exe", {}}, "Netflix"), "Netflix.exe",
       "Netflix", "Netflix", ApplicationType::Unknown, 0},
      {"a frame host named by the snapshot", elevated_host, "Minecraft.Windows.exe", "Minecraft", "Minecraft",
       ApplicationType::Game, 95},
      {"a suspended app leaves the frame host", suspended, "ApplicationFrameHost.exe", "Minecraft",
       "Application Frame Host", ApplicationType::Unknown, 0},
      {"another program's child window is not a Store app", embedding, "okno.exe", "Minecraft", "Minecraft",
       ApplicationType::Unknown, 0},
  };
  for (Case& c : cases) {
    ManualClock time;
    SamplerState state = make_sampler_state(time.now);
    const ActivitySnapshot s = take_activity_snapshot(state, Uuid{}, time.clock(), c.desktop.access());
    EXPECT_EQ(s.activeProcessName, c.process) << c.what;
    EXPECT_EQ(s.activeWindowTitle, c.title) << c.what;
    EXPECT_EQ(s.friendlyApplicationName, c.friendly) << c.what;
    EXPECT_EQ(s.applicationType, c.type) << c.what;
    EXPECT_EQ(s.gameConfidence, c.confidence) << c.what;
  }
}

TEST(StoreApps, TheHostedAppIsLookedUpOncePerProcessAndTheFrameKeepsThePeriod) {
  FakeDesktop desktop = store_app_desktop(200, kMinecraft, "Minecraft");
  desktop.processes[300] = {"C:\\Windows\\ImmersiveControlPanel\\SystemSettings.exe", "SystemSettings.exe", {}};
  ManualClock time;
  const UtcTime start = time.now;
  SamplerState state = make_sampler_state(time.now);
  take_activity_snapshot(state, Uuid{}, time.clock(), desktop.access());
  time.now += 1s;
  ActivitySnapshot s = take_activity_snapshot(state, Uuid{}, time.clock(), desktop.access());
  EXPECT_EQ(s.activeProcessName, "Minecraft.Windows.exe");
  EXPECT_EQ(s.foregroundSinceUtc, start);  // the same frame in front
  EXPECT_EQ(desktop.path_reads[kFrameHost], 1);
  EXPECT_EQ(desktop.path_reads[200], 1);
  EXPECT_EQ(state.hosted_process_id, 200u);
  EXPECT_EQ(state.last_process_id, kFrameHost);

  // Another app comes into the frame: looked up once, the frame host is not read again.
  desktop.windows[kHostedApp] = {300, "Ustawienia", {}};
  time.now += 1s;
  s = take_activity_snapshot(state, Uuid{}, time.clock(), desktop.access());
  time.now += 1s;
  s = take_activity_snapshot(state, Uuid{}, time.clock(), desktop.access());
  EXPECT_EQ(s.activeProcessName, "SystemSettings.exe");
  EXPECT_EQ(desktop.path_reads[300], 1);
  EXPECT_EQ(desktop.path_reads[kFrameHost], 1);
}

// An unelevated agent cannot open an elevated program (Task Manager on Windows 11), which Wine
// always allows: the snapshot names it, and the failed lookup is not repeated while it stays.
TEST(ElevatedForeground, NamedByTheProcessSnapshotAndNotLookedUpAgain) {
  FakeDesktop desktop;
  const HWND task_manager = fake_window(0x2000);
  desktop.windows[task_manager] = {500, "Menedżer zadań", {}};
  desktop.processes[500] = {"", "Taskmgr.exe", {}};
  desktop.foreground = task_manager;
  ManualClock time;
  SamplerState state = make_sampler_state(time.now);
  for (int tick = 0; tick < 3; ++tick) {
    const ActivitySnapshot s = take_activity_snapshot(state, Uuid{}, time.clock(), desktop.access());
    EXPECT_EQ(s.activeProcessName, "Taskmgr.exe");
    EXPECT_EQ(s.friendlyApplicationName, "Menedżer zadań");
    EXPECT_TRUE(state.version_strings.empty());
    time.now += 1s;
  }
  EXPECT_EQ(desktop.path_reads[500], 1);
}

// Under Wine: a frame program named ApplicationFrameHost.exe with a window of a second program
// inside it, as Windows arranges every Store app.
TEST(StoreApps, AChildWindowOfAnotherProcessInARealFrame) {
  testing::TempDirectory dir;
  const std::filesystem::path host = dir.path() / "ApplicationFrameHost.exe";
  std::filesystem::copy_file(ForegroundApp::path(), host);
  ForegroundApp frame("Ramka aplikacji", nullptr, host.wstring());
  ASSERT_NE(frame.window(), nullptr) << "the frame did not open";
  ForegroundApp app("Gra w ramce", frame.window());
  ASSERT_NE(app.window(), nullptr) << "no child window from a second process";
  ASSERT_NE(app.process_id(), frame.process_id());
  ASSERT_TRUE(bring_to_front(frame.window()));

  ManualClock time;
  SamplerState state = make_sampler_state(time.now);
  const ActivitySnapshot s = take_activity_snapshot(state, Uuid{}, time.clock());
  EXPECT_EQ(s.activeProcessName, "foreground_app.exe");
  EXPECT_EQ(s.activeWindowTitle, "Gra w ramce");
  EXPECT_EQ(state.last_process_id, frame.process_id());
  EXPECT_EQ(state.hosted_process_id, app.process_id());
  EXPECT_EQ(state.hosted_version_strings, (std::vector<std::string>{"Brelmo Próba", "Okno próbne Brelmo"}));
  EXPECT_EQ(final_path_component(state.image_path), "ApplicationFrameHost.exe");
}

MONITORINFOEXW monitor_info(RECT monitor, RECT work, DWORD flags, const wchar_t* device) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  info.rcMonitor = monitor;
  info.rcWork = work;
  info.dwFlags = flags;
  wcsncpy(info.szDevice, device, CCHDEVICENAME - 1);
  return info;
}

TEST(ReadScreen, UsesTheMonitorQueryAndFallsBackToTheScreenMetricsOnlyWhenItFails) {
  struct Case {
    const char* what;
    std::optional<MONITORINFOEXW> monitor;
    ScreenInfo expected;
  };
  const Case cases[] = {
      {"a second monitor to the right",
       monitor_info({1920, 0, 3286, 768}, {1920, 0, 3286, 728}, 0, L"\\\\.\\DISPLAY2"),
       {1366, 768, "DISPLAY2", false}},
      {"the primary monitor, whole rectangle rather than work area",
       monitor_info({0, 0, 2560, 1440}, {0, 0, 2560, 1400}, MONITORINFOF_PRIMARY, L"\\\\.\\DISPLAY1"),
       {2560, 1440, "DISPLAY1", true}},
      {"a monitor left of the primary",
       monitor_info({-1280, 0, 0, 1024}, {-1280, 0, 0, 984}, 0, L"\\\\.\\DISPLAY3"),
       {1280, 1024, "DISPLAY3", false}},
      {"repeated prefixes",
       monitor_info({0, 0, 800, 600}, {0, 0, 800, 600}, 1, L"\\\\.\\\\\\.\\DISPLAY9"),
       {800, 600, "DISPLAY9", true}},
      {"the query fails", std::nullopt, {1024, 600, "DISPLAY1", true}},
  };
  for (const Case& c : cases) {
    FakeDesktop desktop;
    desktop.monitor = c.monitor;
    const ScreenInfo screen = read_screen(desktop.access(), fake_window(0x42));
    EXPECT_EQ(screen.width, c.expected.width) << c.what;
    EXPECT_EQ(screen.height, c.expected.height) << c.what;
    EXPECT_EQ(screen.activeMonitor, c.expected.activeMonitor) << c.what;
    EXPECT_EQ(screen.isPrimaryMonitor, c.expected.isPrimaryMonitor) << c.what;
  }
}

// The real query against the system's own answer for the monitor of a window, which the metrics
// fallback ("DISPLAY1", primary, SM_CXSCREEN) is never asked for. (The desktop window: a window
// of the test's own costs two seconds under Wine.)
TEST(ReadScreen, TheRealQueryReportsTheMonitorOfTheWindow) {
  HWND window = GetDesktopWindow();
  DesktopAccess desktop = system_desktop();
  int metric_reads = 0;
  desktop.system_metric = [&](int index) {
    ++metric_reads;
    return GetSystemMetrics(index);
  };
  const ScreenInfo screen = read_screen(desktop, window);
  EXPECT_EQ(metric_reads, 0) << "fell back to the screen metrics";
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONULL);
  ASSERT_NE(monitor, nullptr);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(monitor, &info));
  EXPECT_EQ(screen.width, info.rcMonitor.right - info.rcMonitor.left);
  EXPECT_EQ(screen.height, info.rcMonitor.bottom - info.rcMonitor.top);
  EXPECT_EQ(screen.isPrimaryMonitor, (info.dwFlags & MONITORINFOF_PRIMARY) != 0);
  EXPECT_EQ("\\\\.\\" + screen.activeMonitor, to_utf8(info.szDevice));
}

}  // namespace
}  // namespace brelmo
