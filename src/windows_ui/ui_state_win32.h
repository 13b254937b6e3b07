// What the settings window owns while the program runs.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/handle_win32.h"
#include "runtime/agent_core.h"
#include "windows_ui/controls.h"

namespace brelmo {

inline constexpr wchar_t kWindowClassName[] = L"BrelmoCorvanAgentUi";
inline constexpr wchar_t kWindowTitle[] = L"Brelmo Agent \u2014 ustawienia";
inline constexpr UINT_PTR kRefreshTimerId = 1;
inline constexpr UINT kRefreshPeriodMs = 1000;
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;
// A failed tray add is tried again this often, this many times (at logon and while Explorer is
// busy the first add often fails).
inline constexpr UINT_PTR kTrayRetryTimerId = 2;
inline constexpr UINT kTrayRetryPeriodMs = 2000;
inline constexpr int kTrayAddRetries = 5;

// Shell_NotifyIconW, or what a test puts in its place.
using ShellNotifyIcon = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;

// The notification-area icon and the retries of a failed add. An owner: destroyed while the
// icon exists, it deletes the icon, so no way out of the program leaves a dead icon behind.
struct TrayIcon {
  HWND window = nullptr;  // the window the icon belongs to, from the first add on
  bool added = false;
  bool version_4 = false;  // the shell sends version-4 callbacks (NIN_SELECT, WM_CONTEXTMENU)
  int retries_left = 0;
  ShellNotifyIcon shell = Shell_NotifyIconW;

  TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon();
};

struct Control {
  std::string text;  // what the control was last given, to skip unchanged updates
  HWND hwnd = nullptr;
  DesignRect design_rect;
  UniqueBrush background_brush;
  COLORREF text_colour = 0;
  std::uint16_t id = 0;
  std::uint8_t page = kPageAll;
};

struct UiState {
  AgentCore core;
  std::vector<Control> controls;
  std::array<UniqueFont, kFontCount> fonts;
  double scale = 1.0;
  HICON icon = nullptr;
  UINT taskbar_created_message = 0;
  std::uint8_t page = kPageStatus;
  TrayIcon tray;               // declared after core: the icon goes before the agent's threads are joined
  bool agent_stopped = false;  // stop_agent has run (at a session end, before the message loop ended)
};

inline COLORREF to_colorref(Rgb colour) { return RGB(colour.r, colour.g, colour.b); }

// Null when no control has this id.
Control* find_control(std::vector<Control>& controls, std::uint16_t id);
Control* find_control_by_window(std::vector<Control>& controls, HWND hwnd);

// Registers "BrelmoCorvanAgentUi" with the window procedure below; false on failure.
bool register_window_class(HINSTANCE instance, HICON icon, HCURSOR cursor);

// The top-level settings window, not yet visible; null on failure.
HWND create_settings_window(HINSTANCE instance);

// The settings window's procedure; until the UiState is attached through GWLP_USERDATA
// every message goes to DefWindowProcW.
LRESULT CALLBACK agent_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace brelmo
