// The settings window in this process, over a shared state the test edits: what the refresh,
// the commands, the tray data and the owner-drawn buttons make of it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cwchar>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/utf_win32.h"
#include "support/log_events.h"
#include "support/temp_directory.h"
#include "windows_ui/commands_win32.h"
#include "windows_ui/layout_win32.h"
#include "windows_ui/paint_win32.h"
#include "windows_ui/status_texts.h"
#include "windows_ui/status_texts_win32.h"
#include "windows_ui/tray_win32.h"
#include "windows_ui/ui_state_win32.h"

namespace brelmo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// GetWindowTextW returns the number of characters copied without the terminator. Using it as the
// view length keeps trailing zeros out of the UTF-8 result. Texts longer than 511 characters are
// cut.
std::string window_text(HWND window) {
  wchar_t buffer[512] = {};
  const int length = GetWindowTextW(window, buffer, 512);
  return to_utf8(std::wstring_view(buffer, static_cast<std::size_t>(length)));
}

// Returns nullopt both when the clipboard cannot be opened and when it holds no Unicode text. The
// lock is released before the clipboard is closed.
std::optional<std::string> clipboard_text() {
  if (!OpenClipboard(nullptr)) return std::nullopt;
  std::optional<std::string> text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = to_utf8(chars);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// Makes owner the clipboard owner and replaces any content. The memory is freed only when
// SetClipboardData fails, because on success the clipboard owns it.
bool put_on_clipboard(HWND owner, const std::string& text) {
  if (!OpenClipboard(owner)) return false;
  EmptyClipboard();
  const std::wstring wide = to_wide(text);
  // The extra unit copies the terminator that c_str provides, which CF_UNICODETEXT text needs.
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  bool done = false;
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    std::memcpy(GlobalLock(memory), wide.c_str(), bytes);
    GlobalUnlock(memory);
    done = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    if (!done) GlobalFree(memory);
  }
  CloseClipboard();
  return done;
}

// A window built the way start-up builds it, over a state without worker threads.
class SettingsWindow : public ::testing::Test {
 protected:
  // Registers the class once for the whole suite. Every create_settings_window call in SetUp
  // relies on it.
  static void SetUpTestSuite() {
    register_window_class(GetModuleHandleW(nullptr), nullptr, LoadCursorW(nullptr, IDC_ARROW));
  }

  // Mirrors start-up order: request channel and shared state, then the window, fonts and controls,
  // then the UiState pointer in GWLP_USERDATA, then layout. TearDown clears the pointer again
  // before the window is destroyed.
  void SetUp() override {
    RequestChannel channel = make_request_channel();
    ui_.core.requests = std::move(channel.sender);
    // The test keeps the receiving end so it can see exactly which requests a command sends to the
    // runtime.
    receiver_ = std::move(channel.receiver);
    ui_.core.state = std::make_shared<SharedState>();
    ui_.core.stop = std::make_shared<std::atomic<bool>>(false);
    window_ = create_settings_window(GetModuleHandleW(nullptr));
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(create_fonts(ui_));
    create_controls(ui_, window_);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&ui_));
    layout_controls(ui_, window_);
  }

  void TearDown() override {
    // Detached first: the real WM_DESTROY would post a quit message into the test's queue.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
    // Fonts are released only after DestroyWindow, so no control still uses them when they are
    // deleted.
    release_gdi_objects(ui_);
    // A test's fake shell may be gone by now; the icon owner must not call it when ui_ goes.
    ui_.tray.shell = [](DWORD, NOTIFYICONDATAW*) -> BOOL { return TRUE; };
  }

  // Goes through update_state, as other writers of the shared state would. Nothing appears in the
  // window until refresh_status runs.
  void edit_state(const std::function<void(AgentState&)>& edit) { update_state(*ui_.core.state, edit); }

  // Looks up by the control's logical id, which can differ from its window identifier. A missing
  // id is reported with that id.
  Control& control(std::uint16_t id) {
    Control* found = find_control(ui_.controls, id);
    EXPECT_NE(found, nullptr) << id;
    return *found;
  }

  std::string text_of(std::uint16_t id) { return window_text(control(id).hwnd); }
  bool enabled(std::uint16_t id) { return IsWindowEnabled(control(id).hwnd) != FALSE; }

  // The text colour the window hands the control when it paints.
  COLORREF painted_text_colour(std::uint16_t id) {
    WindowDc screen(nullptr);
    UniqueMemoryDc dc(CreateCompatibleDC(screen.get()));
    SendMessageW(window_, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc.get()),
                 reinterpret_cast<LPARAM>(control(id).hwnd));
    return GetTextColor(dc.get());
  }

  UiState ui_;
  RequestReceiver receiver_;
  HWND window_ = nullptr;
};

// Walks the child windows in order and expects them to match all_controls one for one. Each child
// is checked for class (compared case-insensitively), window identifier, logical id, text, colour
// and font. The final index check catches extra or missing children.
TEST_F(SettingsWindow, ChildrenFollowCreationOrderWithTheirClassesTextsAndWindowIdentifiers) {
  const std::vector<ControlSpec> specs = all_controls();
  ASSERT_EQ(ui_.controls.size(), specs.size());
  std::size_t index = 0;
  for (HWND child = GetWindow(window_, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT), ++index) {
    ASSERT_LT(index, specs.size());
    const ControlSpec& spec = specs[index];
    wchar_t class_name[64] = {};
    GetClassNameW(child, class_name, 64);
    const std::wstring expected_class = spec.control_class == ControlClass::Static ? L"Static"
                                        : spec.control_class == ControlClass::Edit ? L"Edit"
                                                                                   : L"Button";
    EXPECT_EQ(_wcsicmp(class_name, expected_class.c_str()), 0) << spec.text;
    EXPECT_EQ(child, ui_.controls[index].hwnd) << spec.text;
    EXPECT_EQ(GetDlgCtrlID(child), window_identifier(spec)) << spec.text;
    EXPECT_EQ(ui_.controls[index].id, spec.id) << spec.text;
    EXPECT_EQ(window_text(child), spec.text);
    EXPECT_EQ(ui_.controls[index].text_colour, to_colorref(spec.text_colour)) << spec.text;
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0)), ui_.fonts[spec.font].get()) << spec.text;
  }
  EXPECT_EQ(index, specs.size());
}

// Counts: 24 status-only, 14 pairing-only and 8 shared controls. On the status page the 14 pairing
// controls are hidden. After switching, the 24 status controls are, and focus moves to the pressed
// navigation button.
TEST_F(SettingsWindow, SwitchingPagesShowsFourteenAndHidesTwentyFourControls) {
  const auto visible_on = [&](std::uint8_t page) {
    int count = 0;
    for (const Control& c : ui_.controls) {
      if (c.page == page && IsWindowVisible(c.hwnd) == FALSE) {
        ADD_FAILURE() << "hidden on its page: " << c.text;
      }
      if (c.page == page) ++count;
    }
    return count;
  };
  const auto hidden_count = [&] {
    int count = 0;
    // Reads WS_VISIBLE from the style, which reflects the control's own flag. IsWindowVisible also
    // depends on its parents.
    for (const Control& c : ui_.controls) count += (GetWindowLongW(c.hwnd, GWL_STYLE) & WS_VISIBLE) ? 0 : 1;
    return count;
  };
  // The window is shown first so that IsWindowVisible can report true for controls on the current
  // page.
  ShowWindow(window_, SW_SHOW);
  EXPECT_EQ(hidden_count(), 14);

  run_command(ui_, window_, kNavPairingId);
  EXPECT_EQ(ui_.page, kPagePairing);
  EXPECT_EQ(visible_on(kPagePairing), 14);
  EXPECT_EQ(visible_on(kPageAll), 8);
  EXPECT_EQ(hidden_count(), 24);
  EXPECT_EQ(GetFocus(), control(kNavPairingId).hwnd);

  run_command(ui_, window_, kNavStatusId);
  EXPECT_EQ(visible_on(kPageStatus), 24);
  EXPECT_EQ(hidden_count(), 14);
  EXPECT_EQ(GetFocus(), control(kNavStatusId).hwnd);
  ShowWindow(window_, SW_HIDE);
}

TEST_F(SettingsWindow, RefreshShowsAnIdentityFailure) {
  edit_state([](AgentState& s) {
    s.identity_error = "Nie można odczytać tożsamości urządzenia.";
    s.connection_text = "Błąd tożsamości urządzenia";
  });
  refresh_status(ui_, window_);
  EXPECT_EQ(text_of(kAgentRowId), "Wymaga uwagi");
  EXPECT_EQ(text_of(kConnectionRowId), "Błąd tożsamości urządzenia");
  EXPECT_EQ(text_of(kDeviceIdFieldId), "");
  EXPECT_EQ(text_of(kKeyNoteId), "Nie można odczytać tożsamości urządzenia.");
  // The agent row and key note keep their own colour even on failure. Only the connection row
  // drops to the muted colour.
  EXPECT_EQ(painted_text_colour(kAgentRowId), RGB(21, 128, 61));
  EXPECT_EQ(painted_text_colour(kConnectionRowId), RGB(100, 116, 139));
  EXPECT_EQ(painted_text_colour(kKeyNoteId), RGB(21, 128, 61));
  EXPECT_FALSE(enabled(kRequestPairingId));
  EXPECT_FALSE(enabled(kCopyCodeId));
  // Without a snapshot the device rows keep their placeholder.
  EXPECT_EQ(text_of(kComputerRowId), "Odczytywanie…");
}

// A full connected state plus a snapshot. Afterwards the same window is refreshed again after the
// connection drops.
TEST_F(SettingsWindow, RefreshFollowsConnectionPreviewAndActivity) {
  edit_state([](AgentState& s) {
    s.device_id_text = "0f8e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b";
    s.connection_text = "Połączony i uwierzytelniony";
    s.connected = true;
    s.preview_active = true;
    ActivitySnapshot activity;
    activity.computerName = "KOMPUTER-ANI";
    activity.currentUser = "Ania";
    activity.timestampUtc = UtcTime(seconds(1793451909));
    activity.screen = ScreenInfo{1920, 1080, "DISPLAY1", true};
    s.latest_activity = activity;
  });
  refresh_status(ui_, window_);
  EXPECT_EQ(text_of(kAgentRowId), "Działa lokalnie");
  EXPECT_EQ(text_of(kConnectionRowId), "Połączony i uwierzytelniony");
  EXPECT_EQ(text_of(kPreviewRowId), "Włączony przez uprawnionego rodzica");
  EXPECT_EQ(text_of(kDeviceIdFieldId), "0f8e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b");
  EXPECT_EQ(text_of(kKeyNoteId), "Klucz urządzenia jest zabezpieczony przez Windows DPAPI.");
  EXPECT_EQ(text_of(kComputerRowId), "KOMPUTER-ANI");
  EXPECT_EQ(text_of(kUserRowId), "Ania");
  // refresh_status takes no offset callback, so only the leading characters are compared. The rest
  // of the time text depends on the zone the test runs in.
  EXPECT_EQ(text_of(kReadTimeRowId).substr(0, 10), "2026-10-31");
  EXPECT_EQ(text_of(kResolutionRowId), "1920 \u00D7 1080");
  EXPECT_EQ(text_of(kMonitorRowId), "DISPLAY1 (główny)");
  EXPECT_EQ(painted_text_colour(kConnectionRowId), RGB(21, 128, 61));
  EXPECT_EQ(painted_text_colour(kPreviewRowId), RGB(21, 128, 61));
  EXPECT_TRUE(enabled(kRequestPairingId));

  // Losing the connection ends the preview in the same update.
  set_connection_status(*ui_.core.state, "Ponowne łączenie…", false);
  refresh_status(ui_, window_);
  EXPECT_EQ(text_of(kConnectionRowId), "Ponowne łączenie…");
  EXPECT_EQ(text_of(kPreviewRowId), "Wyłączony");
  EXPECT_EQ(painted_text_colour(kConnectionRowId), RGB(100, 116, 139));
  EXPECT_EQ(painted_text_colour(kPreviewRowId), RGB(100, 116, 139));
  // The pairing request is enabled only while connected, so it goes off in the same refresh.
  EXPECT_FALSE(enabled(kRequestPairingId));
}

// Expiry is 100.7 s ahead on the real clock. Rounding down still shows 100 s as long as the
// refresh runs within 0.7 s.
TEST_F(SettingsWindow, PairingCodeCountsDownAndIsGoneOnceExpired) {
  const UtcTime expires_at = system_utc_now() + seconds(100) + milliseconds(700);
  edit_state([&](AgentState& s) {
    s.connected = true;
    s.pairing_text = "Kod wygenerowany.";
    s.pairing_code = PairingCode{"K7Q2-9XPM", expires_at};
  });
  refresh_status(ui_, window_);
  EXPECT_EQ(text_of(kPairingStatusId), "Kod wygenerowany.");
  EXPECT_EQ(text_of(kPairingCodeId), "K7Q2-9XPM");
  EXPECT_EQ(text_of(kPairingExpiryId), "Kod wygaśnie za 100 s");
  EXPECT_TRUE(enabled(kCopyCodeId));

  // One millisecond in the past is enough for the next refresh to clear the code and disable
  // copying.
  edit_state([&](AgentState& s) { s.pairing_code->expires_at = system_utc_now() - milliseconds(1); });
  refresh_status(ui_, window_);
  EXPECT_EQ(text_of(kPairingCodeId), "");
  EXPECT_EQ(text_of(kPairingExpiryId), "");
  EXPECT_FALSE(enabled(kCopyCodeId));
}

// set_control_text remembers the last text it set for each control. It skips the window call when
// the new text equals that text, even if the window now shows something else.
TEST_F(SettingsWindow, SetControlTextComparesWithTheTextLastGivenNotTheWindow) {
  set_control_text(ui_.controls, kPairingStatusId, "Pierwszy");
  EXPECT_EQ(text_of(kPairingStatusId), "Pierwszy");
  // Changed behind the list's back: an update with the stored text is skipped.
  SetWindowTextW(control(kPairingStatusId).hwnd, L"Obcy");
  set_control_text(ui_.controls, kPairingStatusId, "Pierwszy");
  EXPECT_EQ(text_of(kPairingStatusId), "Obcy");
  set_control_text(ui_.controls, kPairingStatusId, "Drugi");
  EXPECT_EQ(text_of(kPairingStatusId), "Drugi");
  // Must neither fail nor touch any control.
  set_control_text(ui_.controls, 999, "nikt");  // unknown ids are ignored
}

// Each case first puts a sentinel on the clipboard. If the command must not copy, the sentinel
// survives, which shows the clipboard was not even emptied. An empty identifier, an expired code
// and no code all leave it.
TEST_F(SettingsWindow, CopyCommandsPutExactlyTheIdentifierAndTheValidCode) {
  struct Case {
    const char* what;
    std::uint16_t command;
    std::string device_id;
    std::optional<PairingCode> code;
    std::string expected;  // the sentinel when nothing may be copied
  };
  const std::string sentinel = "bez zmian";
  const UtcTime now = system_utc_now();
  const Case cases[] = {
      {"identifier", kCopyDeviceIdId, "0f8e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b", std::nullopt,
       "0f8e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b"},
      {"no identity", kCopyDeviceIdId, "", std::nullopt, sentinel},
      {"valid code", kCopyCodeId, "x", PairingCode{"K7Q2-9XPM", now + seconds(600)}, "K7Q2-9XPM"},
      {"expired code", kCopyCodeId, "x", PairingCode{"K7Q2-9XPM", now - seconds(1)}, sentinel},
      {"no code", kCopyCodeId, "x", std::nullopt, sentinel},
  };
  for (const Case& c : cases) {
    // window_ is the owner so the clipboard is taken by a window the test controls.
    ASSERT_TRUE(put_on_clipboard(window_, sentinel));
    ASSERT_EQ(clipboard_text(), sentinel);
    edit_state([&](AgentState& s) {
      s.device_id_text = c.device_id;
      s.pairing_code = c.code;
    });
    run_command(ui_, window_, c.command);
    EXPECT_EQ(clipboard_text(), c.expected) << c.what;
  }
}

// One command queues exactly one request; the second receive finds the channel empty.
TEST_F(SettingsWindow, PairingRequestGoesToTheRuntimeWhileConnected) {
  edit_state([](AgentState& s) { s.connected = true; });
  run_command(ui_, window_, kRequestPairingId);
  EXPECT_TRUE(receiver_.try_receive().has_value());
  EXPECT_FALSE(receiver_.try_receive().has_value());
}

// None of these ids changes the page, destroys the window or sends a request.
TEST_F(SettingsWindow, UnknownCommandsAndTheCheckBoxDoNothing) {
  for (const std::uint16_t command :
       {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{103}, std::uint16_t{106}, std::uint16_t{999}}) {
    run_command(ui_, window_, command);
  }
  EXPECT_TRUE(IsWindow(window_));
  EXPECT_EQ(ui_.page, kPageStatus);
  EXPECT_FALSE(receiver_.try_receive().has_value());
}

// With the tray icon marked as added, the close box only hides the window. The restore and hide
// commands then toggle visibility without destroying it.
TEST_F(SettingsWindow, HideKeepsTheWindowWhileTheTrayIconExists) {
  ShowWindow(window_, SW_SHOW);
  ui_.tray.added = true;
  SendMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(window_));
  EXPECT_FALSE(IsWindowVisible(window_));
  run_command(ui_, window_, kTrayRestoreId);
  EXPECT_TRUE(IsWindowVisible(window_));
  run_command(ui_, window_, kHideToTrayId);
  EXPECT_FALSE(IsWindowVisible(window_));
}

// A shell that refuses the icon while `ready` is false, and records every call.
struct FakeShell {
  bool ready = false;
  // One recorded shell call. version is filled only for NIM_SETVERSION and is 0 otherwise.
  struct Call {
    DWORD message;
    UINT version;
  };
  std::vector<Call> calls;

  // The returned function captures this, so it must not outlive the FakeShell. That is why
  // TearDown swaps in a stub before ui_ is destroyed.
  ShellNotifyIcon function() {
    return [this](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
      // Every message gets the same answer, so while not ready both the add and the follow-up
      // modify fail.
      calls.push_back({message, message == NIM_SETVERSION ? data->uVersion : 0});
      return ready ? TRUE : FALSE;
    };
  }
  std::vector<DWORD> messages() const {
    std::vector<DWORD> out;
    for (const Call& call : calls) out.push_back(call.message);
    return out;
  }
};

// Takes the quit message a destroyed window posts, so it cannot end a later test's loop.
bool take_quit_message() {
  // Removes every queued message of the thread without dispatching it, and reports whether WM_QUIT
  // was among them.
  MSG message;
  bool quit = false;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) quit = quit || message.message == WM_QUIT;
  return quit;
}

// Call counts: the first attempt is NIM_ADD plus the NIM_MODIFY check, 2 calls. One timer retry
// makes 4. Once the shell is ready, a retry is NIM_ADD then NIM_SETVERSION with version 4, making
// 6. Later timer ticks add nothing.
TEST_F(SettingsWindow, AFailedTrayAddIsRetriedUntilTheShellTakesTheIcon) {
  FakeShell shell;
  ui_.tray.shell = shell.function();
  add_tray_icon(ui_, window_);
  EXPECT_FALSE(ui_.tray.added);
  // The add failed, and so did the check for an icon that a timed-out add left behind.
  EXPECT_EQ(shell.messages(), (std::vector<DWORD>{NIM_ADD, NIM_MODIFY}));

  // The retry timer runs by itself.
  const auto deadline = std::chrono::steady_clock::now() + seconds(5);
  // Only window_'s messages are pumped, so the retry timer's WM_TIMER reaches the window
  // procedure. The loop gives up after 5 s.
  while (shell.calls.size() < 4 && std::chrono::steady_clock::now() < deadline) {
    MSG message;
    while (PeekMessageW(&message, window_, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(20);
  }
  ASSERT_EQ(shell.calls.size(), 4u) << "no retry within 5 s";
  EXPECT_FALSE(ui_.tray.added);

  shell.ready = true;
  // Sent directly rather than waiting for the timer, so the successful attempt happens at a known
  // point.
  SendMessageW(window_, WM_TIMER, kTrayRetryTimerId, 0);
  EXPECT_TRUE(ui_.tray.added);
  ASSERT_EQ(shell.calls.size(), 6u);
  EXPECT_EQ(shell.calls[4].message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(shell.calls[5].message, static_cast<DWORD>(NIM_SETVERSION));
  EXPECT_EQ(shell.calls[5].version, static_cast<UINT>(NOTIFYICON_VERSION_4));
  EXPECT_TRUE(ui_.tray.version_4);

  // Added: no more attempts, and the close box hides again.
  SendMessageW(window_, WM_TIMER, kTrayRetryTimerId, 0);
  EXPECT_EQ(shell.calls.size(), 6u);
  ShowWindow(window_, SW_SHOW);
  SendMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(window_));
  EXPECT_FALSE(IsWindowVisible(window_));
}

TEST_F(SettingsWindow, AnIconTheShellAddedDespiteAFailedAddCountsAsAdded) {
  // A busy shell may time out and add the icon anyway: the add fails, the modify succeeds.
  ui_.tray.shell = [](DWORD message, NOTIFYICONDATAW*) -> BOOL { return message != NIM_ADD; };
  add_tray_icon(ui_, window_);
  EXPECT_TRUE(ui_.tray.added);
  // Once the icon counts as added, the remaining retries are cleared.
  EXPECT_EQ(ui_.tray.retries_left, 0);
}

TEST_F(SettingsWindow, AShellThatNeverTakesTheIconLeavesTheCloseBoxEndingTheProgram) {
  FakeShell shell;
  ui_.tray.shell = shell.function();
  // Explorer restarted: the icon is added again, with the same retries.
  ui_.taskbar_created_message = RegisterWindowMessageW(L"TaskbarCreated");
  // The registered taskbar message starts a fresh add with its own retries, as start-up does.
  SendMessageW(window_, ui_.taskbar_created_message, 0, 0);
  for (int retry = 0; retry < kTrayAddRetries + 3; ++retry) SendMessageW(window_, WM_TIMER, kTrayRetryTimerId, 0);
  EXPECT_FALSE(ui_.tray.added);
  // Each attempt costs an add and a modify: the first one plus kTrayAddRetries timer retries gives
  // 2 * (1 + kTrayAddRetries) calls. The three extra ticks add none.
  EXPECT_EQ(shell.calls.size(), static_cast<std::size_t>(2 * (1 + kTrayAddRetries)));

  SendMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(window_));
  // With no icon, closing destroys the window and posts the quit message.
  EXPECT_TRUE(take_quit_message());
}

TEST(TrayAction, VersionFourOpensTheMenuOnceAndRestoresOnSelection) {
  struct Case {
    UINT event;
    TrayAction version_4;
    TrayAction version_0;
  };
  // NIN_KEYSELECT restores only in version 4. Under the older behaviour a right button release
  // opens the menu directly.
  const Case cases[] = {
      {WM_CONTEXTMENU, TrayAction::Menu, TrayAction::Menu},
      // One right click brings WM_RBUTTONUP and then WM_CONTEXTMENU in version 4.
      {WM_RBUTTONUP, TrayAction::None, TrayAction::Menu},
      {NIN_SELECT, TrayAction::Restore, TrayAction::Restore},
      {NIN_KEYSELECT, TrayAction::Restore, TrayAction::None},
      {WM_LBUTTONDBLCLK, TrayAction::Restore, TrayAction::Restore},
      {WM_LBUTTONUP, TrayAction::None, TrayAction::None},
      {WM_MOUSEMOVE, TrayAction::None, TrayAction::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tray_action(c.event, true), c.version_4) << c.event;
    EXPECT_EQ(tray_action(c.event, false), c.version_0) << c.event;
  }
}

TEST_F(SettingsWindow, TheTrayMenuPostsAMessageAfterItCloses) {
  // Closes the menu from inside its own loop as soon as it is up.
  const UINT_PTR closer = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) { EndMenu(); });
  ASSERT_NE(closer, 0u);
  // Clears leftover messages so only what show_tray_menu posts is seen below.
  take_quit_message();
  show_tray_menu(*ui_.core.state, window_);
  KillTimer(nullptr, closer);
  bool null_posted = false;
  MSG message;
  while (PeekMessageW(&message, window_, 0, 0, PM_REMOVE)) null_posted = null_posted || message.message == WM_NULL;
  EXPECT_TRUE(null_posted);
}

// WM_ENDSESSION must do the whole shutdown before it returns. It stops and joins the worker,
// writes a single stop event, deletes the tray icon, destroys the window and posts quit.
TEST_F(SettingsWindow, SessionEndHasStoppedTheAgentWhenTheHandlerReturns) {
  testing::TempDirectory data;
  ui_.core.data_directory = data.path();
  FakeShell shell;
  shell.ready = true;
  ui_.tray.shell = shell.function();
  add_tray_icon(ui_, window_);
  ASSERT_TRUE(ui_.tray.added);
  // A worker that takes a moment to notice the stop flag.
  std::atomic<bool> worker_done{false};
  ui_.core.sampler_thread = StoppingThread(std::thread([stop = ui_.core.stop, &worker_done] {
                                             while (!stop->load()) std::this_thread::sleep_for(milliseconds(5));
                                             std::this_thread::sleep_for(milliseconds(100));
                                             worker_done = true;
                                           }),
                                           ui_.core.stop, nullptr);

  EXPECT_EQ(SendMessageW(window_, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  SendMessageW(window_, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  // Windows may end the process here: everything must already have happened.
  EXPECT_TRUE(worker_done);
  EXPECT_FALSE(ui_.core.sampler_thread.joinable());
  // Only runs if the handler failed to join. It stops and joins the worker here so the thread does
  // not outlive the test.
  if (ui_.core.sampler_thread.joinable()) {
    ui_.core.stop->store(true);
    ui_.core.sampler_thread.join();
  }
  EXPECT_EQ(testing::read_log_events(data.path()), std::vector<std::string>{"Agent.Stopped"});
  EXPECT_EQ(shell.messages().back(), static_cast<DWORD>(NIM_DELETE));
  EXPECT_FALSE(ui_.tray.added);
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_TRUE(take_quit_message());

  // The normal shut-down after the message loop then does nothing more.
  stop_agent_once(ui_);
  // Still one event: stop_agent_once does nothing the second time.
  EXPECT_EQ(testing::read_log_events(data.path()), std::vector<std::string>{"Agent.Stopped"});
}

TEST_F(SettingsWindow, ASessionThatDoesNotEndChangesNothing) {
  // A FALSE wParam means the session continues, so no shutdown step may run.
  SendMessageW(window_, WM_ENDSESSION, FALSE, 0);
  EXPECT_TRUE(IsWindow(window_));
  EXPECT_FALSE(ui_.agent_stopped);
  EXPECT_FALSE(ui_.core.stop->load());
}

TEST(Fonts, CharacterHeightsScaleWithTheWindow) {
  struct Case {
    double scale;
    LONG heights[kFontCount];
  };
  // Negative heights select by character height. The 1.5 row is the 1.0 row times 1.5 with halves
  // rounded away from zero: -25 gives -38, -19 gives -29, -11 gives -17.
  const Case cases[] = {{1.0, {-12, -12, -25, -19, -11, -12}}, {1.5, {-18, -18, -38, -29, -17, -18}}};
  const wchar_t* faces[kFontCount] = {L"Segoe UI",          L"Segoe UI Semibold", L"Segoe UI Semibold",
                                      L"Segoe UI Semibold", L"Segoe UI Semibold", L"Segoe UI"};
  const LONG weights[kFontCount] = {400, 600, 600, 600, 600, 400};
  for (const Case& c : cases) {
    UiState ui;
    ui.scale = c.scale;
    ASSERT_TRUE(create_fonts(ui));
    for (int i = 0; i < kFontCount; ++i) {
      LOGFONTW font{};
      // GetObjectW returns the bytes written. A short count would mean the handle is not a font.
      ASSERT_EQ(GetObjectW(ui.fonts[i].get(), sizeof font, &font), static_cast<int>(sizeof font));
      EXPECT_EQ(font.lfHeight, c.heights[i]) << c.scale << " font " << i;
      EXPECT_EQ(font.lfWeight, weights[i]) << i;
      EXPECT_STREQ(font.lfFaceName, faces[i]) << i;
      EXPECT_EQ(font.lfQuality, CLEARTYPE_QUALITY) << i;
      EXPECT_FALSE(font.lfItalic || font.lfUnderline || font.lfStrikeOut) << i;
    }
    release_gdi_objects(ui);
  }
}

TEST(TrayIconOwner, DeletesTheIconItAddedWhenDestroyed) {
  FakeShell shell;
  // A made-up handle: the fake shell never passes it on to the system.
  HWND window = reinterpret_cast<HWND>(0x1234);
  {
    // Never marked as added, so its destruction must not call the shell at all.
    TrayIcon never_added;
    never_added.shell = shell.function();
  }
  EXPECT_TRUE(shell.calls.empty());
  {
    TrayIcon tray;
    tray.shell = shell.function();
    tray.window = window;
    tray.added = true;
  }
  // A TrayIcon marked as added sends exactly one NIM_DELETE when it goes out of scope.
  EXPECT_EQ(shell.messages(), std::vector<DWORD>{NIM_DELETE});
}

TEST_F(SettingsWindow, AUiStateDestroyedWithItsIconStillAddedDeletesTheIcon) {
  FakeShell shell;
  shell.ready = true;
  {
    // A separate UiState sharing the fixture's state and window. When it leaves the scope, its own
    // tray member removes the icon.
    UiState ui;
    ui.core.state = ui_.core.state;
    ui.tray.shell = shell.function();
    add_tray_icon(ui, window_);
    ASSERT_TRUE(ui.tray.added);
  }
  EXPECT_EQ(shell.messages().back(), static_cast<DWORD>(NIM_DELETE));
}

TEST(TrayIconData, FullStructureWithCallbackAndCutTooltip) {
  AgentState state;
  // 200 characters force a cut. szTip holds 128 wide characters, so at most 127 plus the
  // terminator fit.
  state.connection_text = std::string(200, 'a');
  HWND window = reinterpret_cast<HWND>(0x1234);
  HICON icon = reinterpret_cast<HICON>(0x5678);
  const NOTIFYICONDATAW data = make_tray_icon_data(state, icon, window);
  EXPECT_EQ(data.cbSize, 976u);
  EXPECT_EQ(data.hWnd, window);
  EXPECT_EQ(data.uID, 1u);
  EXPECT_EQ(data.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
  EXPECT_EQ(data.uCallbackMessage, 0x8001u);
  EXPECT_EQ(data.hIcon, icon);
  EXPECT_EQ(std::wcslen(data.szTip), 127u);
  EXPECT_EQ(std::wstring(data.szTip).substr(0, 15), L"Brelmo Agent \u2014 ");
  // Only message, icon and tip flags are set, so the balloon fields stay empty.
  EXPECT_EQ(data.dwInfoFlags, 0u);
  EXPECT_EQ(data.szInfo[0], L'\0');
}

TEST(TrayMenu, GreyedStateLinesThenTheThreeCommands) {
  AgentState state;
  state.connection_text = "Połączony i uwierzytelniony";
  state.preview_active = true;
  // The state lines come from tray_server_line and tray_preview_line. They are greyed and carry id
  // 0, while the three commands use ids 401 to 403.
  UniqueMenu menu = build_tray_menu(state);
  ASSERT_TRUE(menu);
  struct Item {
    const wchar_t* text;  // null for a separator
    UINT id;
    bool greyed;
  };
  const Item expected[] = {
      {L"Serwer: Połączony i uwierzytelniony", 0, true},
      {L"Podgląd ekranu: WŁĄCZONY", 0, true},
      {nullptr, 0, false},
      {L"Ustawienia", 401, false},
      {L"Informacje", 402, false},
      {nullptr, 0, false},
      {L"Wyjście", 403, false},
  };
  ASSERT_EQ(GetMenuItemCount(menu.get()), static_cast<int>(std::size(expected)));
  for (UINT i = 0; i < std::size(expected); ++i) {
    const UINT flags = GetMenuState(menu.get(), i, MF_BYPOSITION);
    if (expected[i].text == nullptr) {
      EXPECT_TRUE(flags & MF_SEPARATOR) << i;
      continue;
    }
    wchar_t text[128] = {};
    GetMenuStringW(menu.get(), i, text, 128, MF_BYPOSITION);
    EXPECT_STREQ(text, expected[i].text) << i;
    EXPECT_EQ(GetMenuItemID(menu.get(), static_cast<int>(i)), expected[i].id) << i;
    EXPECT_EQ((flags & MF_GRAYED) != 0, expected[i].greyed) << i;
  }
}

// Draws one owner-drawn button into a bitmap and reads its pixels.
class ButtonDrawing : public SettingsWindow {
 protected:
  struct Pixels {
    COLORREF corner;
    COLORREF inside;
    // Reports true if either of two pixels one row apart differs from the fill, because a dotted
    // line may leave one of them unchanged.
    bool focus_line;  // the dotted line 4 units in from the left edge
  };

  // Draws into a 200 x 40 off-screen bitmap. It samples the top-left corner for the border, a
  // point 2 units in for the fill, and the column 4 units in for the focus line.
  Pixels draw(std::uint16_t id, UINT item_state) {
    WindowDc screen(nullptr);
    UniqueMemoryDc dc(CreateCompatibleDC(screen.get()));
    UniqueBitmap bitmap(CreateCompatibleBitmap(screen.get(), 200, 40));
    ScopedSelect select(dc.get(), bitmap.get());
    const HGDIOBJ font_before = GetCurrentObject(dc.get(), OBJ_FONT);
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.CtlID = id;
    item.itemState = item_state;
    item.hwndItem = control(id).hwnd;
    item.hDC = dc.get();
    item.rcItem = RECT{0, 0, 200, 40};
    // Emptying the text keeps glyphs off the sampled pixels.
    SetWindowTextW(item.hwndItem, L"");  // no text over the sampled pixels
    draw_button(ui_, item);
    EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_FONT), font_before) << "the previous font must be restored";
    const COLORREF inside = GetPixel(dc.get(), 2, 20);
    const bool focus_line = GetPixel(dc.get(), 4, 20) != inside || GetPixel(dc.get(), 4, 21) != inside;
    return {GetPixel(dc.get(), 0, 0), inside, focus_line};
  }
};

TEST_F(ButtonDrawing, FillBorderPressedColoursAndFocusRectangle) {
  struct Case {
    const char* what;
    std::uint16_t id;
    UINT state;
    COLORREF corner;
    COLORREF inside;
  };
  // Navigation buttons have no separate border, so the corner matches the fill. A pressed current
  // navigation button and a disabled secondary button keep their normal colours.
  const Case cases[] = {
      {"secondary", kCopyCodeId, 0, RGB(203, 213, 225), RGB(241, 245, 249)},
      {"secondary pressed", kCopyCodeId, ODS_SELECTED, RGB(203, 213, 225), RGB(226, 232, 240)},
      {"primary", kSaveSettingsId, 0, RGB(37, 99, 235), RGB(37, 99, 235)},
      {"primary pressed", kSaveSettingsId, ODS_SELECTED, RGB(29, 78, 216), RGB(29, 78, 216)},
      {"current navigation", kNavStatusId, 0, RGB(213, 227, 249), RGB(213, 227, 249)},
      {"current navigation pressed", kNavStatusId, ODS_SELECTED, RGB(213, 227, 249), RGB(213, 227, 249)},
      {"other navigation", kNavPairingId, 0, RGB(234, 241, 252), RGB(234, 241, 252)},
      {"disabled looks the same", kRequestPairingId, ODS_DISABLED, RGB(203, 213, 225), RGB(241, 245, 249)},
  };
  for (const Case& c : cases) {
    const Pixels pixels = draw(c.id, c.state);
    EXPECT_EQ(pixels.corner, c.corner) << c.what;
    EXPECT_EQ(pixels.inside, c.inside) << c.what;
    EXPECT_FALSE(pixels.focus_line) << c.what << ": no focus, no focus rectangle";
  }
  // The focus rectangle runs 4 units inside the edge, unless keyboard cues are hidden.
  EXPECT_TRUE(draw(kCopyCodeId, ODS_FOCUS).focus_line);
  EXPECT_TRUE(draw(kNavPairingId, ODS_FOCUS).focus_line);
  // ODS_NOFOCUSRECT suppresses the focus line even though ODS_FOCUS is set.
  EXPECT_FALSE(draw(kCopyCodeId, ODS_FOCUS | ODS_NOFOCUSRECT).focus_line);
}

}  // namespace
}  // namespace brelmo
