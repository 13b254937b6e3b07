#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/handle_win32.h"
#include "base/utf.h"
#include "status/sampler.h"

namespace brelmo {
namespace {

using namespace std::chrono_literals;

std::string to_utf8(const std::wstring& text) { return utf16_to_utf8(std::u16string(text.begin(), text.end())); }
std::wstring to_wide(const std::string& text) {
  const std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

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

// The other program (tests/tools/foreground_app), closed and awaited on destruction.
class ForegroundApp {
 public:
  explicit ForegroundApp(const std::string& title) {
    std::wstring command = L"\"" + path() + L"\" \"" + to_wide(title) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return;
    process_.reset(info.hProcess);
    UniqueKernelHandle thread(info.hThread);
    process_id_ = info.dwProcessId;
    const std::wstring wide_title = to_wide(title);
    for (int attempt = 0; attempt < 500 && window_ == nullptr; ++attempt) {
      window_ = FindWindowW(L"BrelmoForegroundApp", wide_title.c_str());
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
  EXPECT_EQ(s.agentVersion, "1.0.2");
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
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto shared = std::make_shared<SharedState>();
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
    StopFlag& stop;
    StopDuringWait(std::atomic<int>& w, StopFlag& s) : waits(w), stop(s) {}
    void raise() override {}
    bool wait_until(MonoTime) override {
      ++waits;
      stop->store(true);
      return true;
    }
  };
  auto wakeup = std::make_shared<StopDuringWait>(waits, stop);
  const Uuid id{{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}};

  // The sampler reads this thread's window title, which this thread must answer.
  std::atomic<bool> finished{false};
  std::thread sampler([&] {
    run_activity_sampler(stop, wakeup, shared, id, clock);
    finished = true;
  });
  while (!finished) {
    pump_messages();
    Sleep(5);
  }
  sampler.join();

  EXPECT_EQ(waits.load(), 1);
  EXPECT_EQ(clock_reads.load(), 2);  // the state's start and one snapshot
  std::optional<ActivitySnapshot> latest;
  update_state(*shared, [&](AgentState& state) { latest = state.latest_activity; });
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->deviceId, id);
  EXPECT_EQ(latest->timestampUtc, fixed);
  EXPECT_EQ(latest->activeWindowTitle, "Okno próbkowania");
}

}  // namespace
}  // namespace brelmo
