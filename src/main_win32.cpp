// Program entry: the command line, the single-instance guard, start-up and shut-down order.
#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "app_icon_png.h"
#include "base/handle_win32.h"
#include "runtime/agent_core.h"
#include "storage/autostart.h"
#include "storage/files.h"
#include "test_agent.h"
#include "windows_ui/commands_win32.h"
#include "windows_ui/layout_win32.h"
#include "windows_ui/status_texts_win32.h"
#include "windows_ui/tray_win32.h"
#include "windows_ui/ui_state_win32.h"

namespace brelmo {
namespace {

constexpr wchar_t kInstanceMutexName[] = L"Local\\BrelmoControl.Agent.Corvan";
constexpr wchar_t kAlreadyRunningText[] = L"Agent już działa. Otwórz ustawienia z jego ikony w zasobniku.";
constexpr wchar_t kAlreadyRunningCaption[] = L"Brelmo Agent";

std::vector<std::wstring> command_line_arguments() {
  std::vector<std::wstring> arguments;
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (list == nullptr) return arguments;
  UniqueLocalMemory owner(reinterpret_cast<HLOCAL>(list));
  for (int i = 0; i < count; ++i) arguments.emplace_back(list[i]);
  return arguments;
}

bool has_argument(const std::vector<std::wstring>& arguments, std::wstring_view wanted) {
  for (const std::wstring& argument : arguments) {
    if (argument == wanted) return true;
  }
  return false;
}

HICON create_app_icon() {
  return CreateIconFromResourceEx(const_cast<PBYTE>(kAppIconPng), sizeof kAppIconPng, TRUE, 0x00030000, 32, 32,
                                  LR_DEFAULTCOLOR);
}

int run_normal_mode(HINSTANCE instance, const std::vector<std::wstring>& arguments) {
  UniqueKernelHandle instance_mutex(CreateMutexW(nullptr, FALSE, kInstanceMutexName));
  if (!instance_mutex) return 0;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    MessageBoxW(nullptr, kAlreadyRunningText, kAlreadyRunningCaption, MB_ICONINFORMATION);
    return 0;
  }

  const std::filesystem::path data_dir = data_directory();
  SetProcessDPIAware();

  UniqueIcon icon(create_app_icon());
  HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  if (!register_window_class(instance, icon.get(), arrow)) return 0;
  HWND window = create_settings_window(instance);
  if (window == nullptr) return 0;

  // GetDpiForWindow answers 0 only for a bad handle; 96 keeps the design size then.
  const UINT dpi = GetDpiForWindow(window);
  const double dpi_scale = static_cast<double>(dpi == 0 ? 96 : dpi) / 96.0;
  const WindowPlacement placement = fit_settings_window(dpi_scale, settings_work_area());

  auto ui = std::make_unique<UiState>();
  ui->core = start_agent(data_dir, BRELMO_SERVER_BASE_ADDRESS, false);
  ui->taskbar_created_message = RegisterWindowMessageW(L"TaskbarCreated");
  ui->scale = placement.scale;
  ui->icon = icon.get();
  ui->page = kPageStatus;

  MoveWindow(window, placement.rect.x, placement.rect.y, placement.rect.w, placement.rect.h, FALSE);
  create_fonts(*ui);
  create_controls(*ui, window);
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(ui.get()));
  layout_controls(*ui, window);
  add_tray_icon(*ui, window);
  if (Control* check_box = find_control(ui->controls, kAutostartCheckId)) {
    SendMessageW(check_box->hwnd, BM_SETCHECK, is_autostart_enabled() ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  refresh_status(*ui, window);
  SetTimer(window, kRefreshTimerId, kRefreshPeriodMs, nullptr);

  // Hidden only while the tray icon offers a way back.
  const bool start_hidden = has_argument(arguments, L"--startup") && ui->tray.added;
  if (!start_hidden) {
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
  }

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (IsWindow(window) && IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  // The agent stops first (threads joined, "Agent.Stopped" logged); the owners then go in the
  // reverse order of their creation: the UI state (tray icon, fonts, brushes), the icon, and last
  // the instance mutex, which an installer waits for.
  stop_agent_once(*ui);
  return 0;
}

}  // namespace
}  // namespace brelmo

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  const std::vector<std::wstring> arguments = brelmo::command_line_arguments();
  if (arguments.size() >= 2 && arguments[1] == L"--test-agent") return brelmo::run_test_agent(arguments);
  return brelmo::run_normal_mode(instance, arguments);
}
