/*
 * Registers and creates the settings window and routes its messages. agent_window_proc finds the
 * UiState through GWLP_USERDATA and leaves everything to DefWindowProcW until one is attached.
 * After that it hands painting, layout, colours, owner-drawn buttons, the two timers, tray
 * callbacks, commands and session end to the other modules. Closing hides the window to the tray;
 * WM_DESTROY removes the icon, stops the refresh timer and ends the message loop.
 */
#include <windows.h>

#include "windows_ui/commands_win32.h"
#include "windows_ui/layout_win32.h"
#include "windows_ui/paint_win32.h"
#include "windows_ui/status_texts_win32.h"
#include "windows_ui/tray_win32.h"
#include "windows_ui/ui_state_win32.h"

namespace brelmo {

bool register_window_class(HINSTANCE instance, HICON icon, HCURSOR cursor) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  // The background brush stays null; WM_PAINT paints the whole client area, which is redrawn in
  // full after any resize.
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = agent_window_proc;
  window_class.hInstance = instance;
  window_class.hIcon = icon;
  window_class.hIconSm = icon;
  window_class.hCursor = cursor;
  window_class.lpszClassName = kWindowClassName;
  return RegisterClassExW(&window_class) != 0;
}

HWND create_settings_window(HINSTANCE instance) {
  // Without a sizing frame or maximize box the window keeps its design size; WS_CLIPCHILDREN stops
  // the parent's painting from drawing over its child controls.
  return CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClassName, kWindowTitle,
                         WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                         kDesignWindowWidth, kDesignWindowHeight, nullptr, nullptr, instance, nullptr);
}

LRESULT CALLBACK agent_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // User data is zero until a UiState is attached, so early messages such as WM_CREATE take the
  // DefWindowProcW path.
  auto* ui = reinterpret_cast<UiState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (ui == nullptr) return DefWindowProcW(window, message, wparam, lparam);

  // A registered message number is not a constant, so it cannot be a case label.
  if (ui->taskbar_created_message != 0 && message == ui->taskbar_created_message) {
    // The taskbar announces itself again after the shell restarts; add_tray_icon resets the retry
    // count and adds the icon anew, and the message still goes on to DefWindowProcW.
    add_tray_icon(*ui, window);
    return DefWindowProcW(window, message, wparam, lparam);
  }

  switch (message) {
    case WM_PAINT: paint_window(*ui, window); return 0;
    case WM_ERASEBKGND:
      // WM_PAINT covers the whole client area; erasing first would only flicker.
      return 1;
    case WM_SIZE: layout_controls(*ui, window); return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
      // A null brush from control_colours means default handling, so DefWindowProcW picks the
      // colours.
      if (HBRUSH brush = control_colours(*ui, reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam))) {
        return reinterpret_cast<LRESULT>(brush);
      }
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_DRAWITEM:
      if (lparam != 0) draw_button(*ui, *reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      // TRUE is returned even when lparam is null and nothing was drawn.
      return TRUE;
    case WM_TIMER:
      // Both timers arrive here, so the retry timer's id is checked first and every other id
      // counts as the refresh tick.
      if (wparam == kTrayRetryTimerId) {
        retry_tray_icon(*ui, window);
      } else {
        refresh_status(*ui, window);
      }
      return 0;
    case kTrayCallbackMessage:
      // Callbacks that arrive without shared state are swallowed.
      if (ui->core.state) handle_tray_callback(*ui->core.state, window, lparam, ui->tray.version_4);
      return 0;
    // The low word is the command id; the choice posted by show_tray_menu arrives through this
    // same path.
    case WM_COMMAND: run_command(*ui, window, LOWORD(wparam)); return 0;
    // Returning here keeps DefWindowProcW from destroying the window.
    case WM_CLOSE: hide_to_tray(*ui, window); return 0;
    case WM_DESTROY:
      remove_tray_icon(*ui, window);
      KillTimer(window, kRefreshTimerId);
      PostQuitMessage(0);
      return 0;
    case WM_QUERYENDSESSION: return TRUE;
    case WM_ENDSESSION:
      // A zero wparam means the session end was cancelled, so nothing is stopped.
      if (wparam) end_session(*ui, window);
      return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace brelmo
