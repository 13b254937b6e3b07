// A second program for the sampler tests: one window titled by the command line, brought to
// the front, and a version resource of its own (foreground_app.rc). It closes on WM_CLOSE
// or after a minute, so a failed test never leaves it behind.
//   foreground_app TITLE                  a top-level window at (100, 100)
//   foreground_app TITLE --at X Y         a top-level window at (X, Y)
//   foreground_app TITLE --child-of HWND  a child window inside another program's window, as a
//                                         Store app's window sits inside ApplicationFrameHost's frame
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>

namespace {

constexpr wchar_t kClassName[] = L"BrelmoForegroundApp";
constexpr UINT kLifetimeMs = 60'000;
constexpr UINT_PTR kLifetimeTimer = 1;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TIMER: DestroyWindow(window); return 0;
    case WM_PAINT: {
      // Its title on a light background, so that a screen preview shows something.
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT client;
      GetClientRect(window, &client);
      wchar_t title[256];
      const int length = GetWindowTextW(window, title, 256);
      SetBkMode(dc, TRANSPARENT);
      DrawTextW(dc, title, length, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const wchar_t* title = argv != nullptr && argc > 1 ? argv[1] : L"Brelmo Próba";
  HWND parent = nullptr;
  int x = 100;
  int y = 100;
  for (int i = 2; argv != nullptr && i < argc; ++i) {
    if (lstrcmpW(argv[i], L"--child-of") == 0 && i + 1 < argc) {
      parent = reinterpret_cast<HWND>(static_cast<UINT_PTR>(_wcstoui64(argv[++i], nullptr, 0)));
    } else if (lstrcmpW(argv[i], L"--at") == 0 && i + 2 < argc) {
      x = _wtoi(argv[++i]);
      y = _wtoi(argv[++i]);
    }
  }

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kClassName;
  window_class.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
  if (RegisterClassW(&window_class) == 0) return 1;
  const DWORD style = parent != nullptr ? WS_CHILD | WS_VISIBLE : WS_OVERLAPPEDWINDOW | WS_VISIBLE;
  HWND window = CreateWindowExW(0, kClassName, title, style, parent != nullptr ? 0 : x, parent != nullptr ? 0 : y, 400,
                                300, parent, nullptr, window_class.hInstance, nullptr);
  LocalFree(argv);
  if (window == nullptr) return 1;
  SetTimer(window, kLifetimeTimer, kLifetimeMs, nullptr);
  if (parent == nullptr) SetForegroundWindow(window);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
