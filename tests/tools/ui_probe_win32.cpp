// A small Windows console tool the end-to-end tests use to look at and poke the agent's
// windows from outside the process: find windows, read their texts and placement, post or
// send messages, read the clipboard, read pixels off the screen. Prints JSON or plain values
// on stdout.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/handle_win32.h"
#include "base/utf_win32.h"

namespace {

using brelmo::ScopedSelect;
using brelmo::UniqueBitmap;
using brelmo::UniqueMemoryDc;
using brelmo::WindowDc;

// GetWindowTextW does not ask a window of another process for its text, so an edit control
// would report its creation text; WM_GETTEXT asks, with a time-out for a busy window.
std::wstring window_text(HWND window) {
  // Asks for the length first, then sizes the buffer one larger for the terminator; a window that
  // is hung or takes longer than 2000 ms yields an empty string.
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                           2000, &copied)) {
    return {};
  }
  // Keeping the smaller of the two counts drops the terminator and stops a text that shrank
  // between the two messages from being padded with zeros.
  text.resize(std::min<std::size_t>(static_cast<std::size_t>(copied), static_cast<std::size_t>(length)));
  return text;
}

// Names longer than 255 characters are cut, and a failed call leaves the zeroed buffer, which
// gives an empty string.
std::wstring class_name(HWND window) {
  wchar_t buffer[256] = {};
  GetClassNameW(window, buffer, 256);
  return buffer;
}

// Base 0 accepts both "0x1a2b" and the decimal value that describe prints as "hwnd"; text that is
// not a number gives a null handle.
HWND parse_window(const char* text) { return reinterpret_cast<HWND>(std::strtoull(text, nullptr, 0)); }

// "rect" is in screen coordinates as [x, y, width, height], while "client" holds only [width,
// height] because a client area's origin is always 0, 0.
nlohmann::json describe(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  RECT client{};
  GetClientRect(window, &client);
  nlohmann::json info = {
      {"hwnd", reinterpret_cast<std::uintptr_t>(window)},
      {"title", brelmo::to_utf8(window_text(window))},
      {"class", brelmo::to_utf8(class_name(window))},
      {"visible", IsWindowVisible(window) != FALSE},
      {"enabled", IsWindowEnabled(window) != FALSE},
      {"id", GetDlgCtrlID(window)},
      {"style", static_cast<std::uint32_t>(GetWindowLongW(window, GWL_STYLE))},
      {"exstyle", static_cast<std::uint32_t>(GetWindowLongW(window, GWL_EXSTYLE))},
      {"rect", {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top}},
      {"client", {client.right, client.bottom}},
  };
  // For a child window, client_rect places it in the parent's client area: a control at screen
  // (300, 200) in a parent whose client origin is at (250, 150) gets (50, 50).
  HWND parent = GetParent(window);
  if (parent != nullptr) {
    POINT origin{rect.left, rect.top};
    ScreenToClient(parent, &origin);
    info["client_rect"] = {origin.x, origin.y, rect.right - rect.left, rect.bottom - rect.top};
  }
  return info;
}

// The client area's on-screen pixels, top-down, as 0x00RRGGBB.
std::vector<std::uint32_t> capture_client_pixels(HWND window, int& width, int& height) {
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  // Converts the client's top-left corner to screen coordinates, so BitBlt copies what is actually
  // shown there, including any window lying over it.
  ClientToScreen(window, &origin);
  width = client.right;
  height = client.bottom;
  std::vector<std::uint32_t> pixels;
  // A minimised or empty client returns no pixels, but width and height are still set, so the
  // callers' bounds checks reject every coordinate.
  if (width <= 0 || height <= 0) return pixels;
  WindowDc screen(nullptr);
  UniqueMemoryDc memory(CreateCompatibleDC(screen.get()));
  UniqueBitmap bitmap(CreateCompatibleBitmap(screen.get(), width, height));
  if (!memory || !bitmap) return pixels;
  {
    // The selection ends at the closing brace, because GetDIBits needs the bitmap not to be
    // selected into a DC when it reads it.
    ScopedSelect select(memory.get(), bitmap.get());
    BitBlt(memory.get(), 0, 0, width, height, screen.get(), origin.x, origin.y, SRCCOPY);
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height asks for rows from the top down, so pixel (x, y) is at index y * width + x.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  GetDIBits(memory.get(), bitmap.get(), 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
  // The top byte is not part of the colour, so masking it makes equal colours compare equal when
  // colours sorts and counts them.
  for (std::uint32_t& pixel : pixels) pixel &= 0x00FFFFFFu;
  return pixels;
}

// Seven characters plus the terminator fit the buffer: 0x00ff8000 becomes "#ff8000".
std::string hex_rgb(std::uint32_t pixel) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", pixel);
  return text;
}

// Returns 0 so that each command can end with return print(...); the replace handler keeps window
// texts with invalid UTF-8 from throwing.
int print(const nlohmann::json& value) {
  std::printf("%s\n", value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return 0;
}

// An empty class name or title, or a process id of 0, means that criterion is not checked; found
// is the result, written by match_window.
struct FindRequest {
  std::wstring class_name;
  std::wstring title;
  DWORD process_id = 0;
  HWND found = nullptr;
};

// Returning TRUE lets EnumWindows go on to the next window, and FALSE stops it at the first window
// that passes every set criterion.
BOOL CALLBACK match_window(HWND window, LPARAM context) {
  auto* request = reinterpret_cast<FindRequest*>(context);
  if (!request->class_name.empty() && class_name(window) != request->class_name) return TRUE;
  if (!request->title.empty() && window_text(window) != request->title) return TRUE;
  if (request->process_id != 0) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != request->process_id) return TRUE;
  }
  request->found = window;
  return FALSE;
}

// A monitor whose information cannot be read is skipped, and enumeration still continues through
// the remaining monitors.
BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  const RECT& r = info.rcMonitor;
  const RECT& w = info.rcWork;
  reinterpret_cast<nlohmann::json*>(list)->push_back({
      {"device", brelmo::to_utf8(info.szDevice)},
      {"rect", {r.left, r.top, r.right - r.left, r.bottom - r.top}},
      {"work", {w.left, w.top, w.right - w.left, w.bottom - w.top}},
      {"primary", (info.dwFlags & MONITORINFOF_PRIMARY) != 0},
  });
  return TRUE;
}

int usage() {
  std::fprintf(stderr,
               "usage: ui_probe wait-window CLASS|- TITLE|- TIMEOUT_MS\n"
               "       ui_probe info HWND | children HWND | post HWND MSG WPARAM LPARAM | send HWND MSG WPARAM LPARAM\n"
               "       ui_probe clipboard | set-clipboard TEXT | message-number NAME\n"
               "       ui_probe tray-exists HWND ID | tray-delete HWND ID | monitors\n"
               "       ui_probe end-session HWND   (asks, ends the session, then ends the process at once)\n"
               "       ui_probe pixels HWND X Y [X Y ...]   (client-area pixels as shown on screen)\n"
               "       ui_probe colours HWND [COUNT]        (most frequent on-screen colours)\n"
               "       ui_probe windows CLASS               (every top-level window of the class)\n"
               "       ui_probe set-text HWND TEXT\n"
               "       ui_probe hold-window CLASS SECONDS   (a hidden window that ignores every command)\n");
  // 64 marks a wrong command line, kept apart from the 2 that commands return when the window
  // operation itself fails.
  return 64;
}

// A stand-in for a program that owns a window class but does not end when asked: the window
// answers every message the default way, so commands and WM_CLOSE change nothing.
int hold_window(const std::wstring& name, int seconds) {
  // The window class is registered under the given name so that a program searching by class finds
  // this window; registration or creation failing gives exit code 2.
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = name.c_str();
  if (RegisterClassExW(&window_class) == 0) return 2;
  HWND window = CreateWindowExW(0, name.c_str(), L"", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                                window_class.hInstance, nullptr);
  if (window == nullptr) return 2;
  // The thread keeps pumping its messages until the deadline whatever arrives, so only the time
  // limit ends the process.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  DestroyWindow(window);
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  if (argc < 2) return usage();
  // Physical pixels, like the agent itself, so rectangles read at 144 DPI are not rescaled.
  SetProcessDPIAware();
  const std::string command = argv[1];
  if (command == "wait-window" && argc == 5) {
    FindRequest request;
    // "-" leaves that criterion empty, so it matches any class or any title.
    if (std::string(argv[2]) != "-") request.class_name = brelmo::to_wide(argv[2]);
    if (std::string(argv[3]) != "-") request.title = brelmo::to_wide(argv[3]);
    // atoi returns 0 for text that is not a number, which still gives one search because of the
    // do-while below.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[4]));
    do {
      // found is reset on each pass so a window from an earlier pass is never reported.
      request.found = nullptr;
      EnumWindows(match_window, reinterpret_cast<LPARAM>(&request));
      if (request.found != nullptr) return print(describe(request.found));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    // Exit code 2 means no matching window appeared before the deadline.
    return 2;
  }
  if (command == "info" && argc == 3) {
    HWND window = parse_window(argv[2]);
    if (!IsWindow(window)) return 2;
    return print(describe(window));
  }
  if (command == "children" && argc == 3) {
    HWND window = parse_window(argv[2]);
    if (!IsWindow(window)) return 2;
    nlohmann::json list = nlohmann::json::array();
    // Only direct children are listed, in z-order; grandchildren are not visited.
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
      list.push_back(describe(child));
    }
    return print(list);
  }
  if ((command == "post" || command == "send") && argc == 6) {
    HWND window = parse_window(argv[2]);
    // Base 0 accepts decimal or 0x numbers for all three values; lparam is parsed signed, so -1
    // gives all bits set.
    const UINT message = static_cast<UINT>(std::strtoul(argv[3], nullptr, 0));
    const WPARAM wparam = static_cast<WPARAM>(std::strtoull(argv[4], nullptr, 0));
    const LPARAM lparam = static_cast<LPARAM>(std::strtoll(argv[5], nullptr, 0));
    // post only reports whether the message was queued; it does not wait for the window to handle
    // it.
    if (command == "post") return PostMessageW(window, message, wparam, lparam) ? 0 : 2;
    DWORD_PTR result = 0;
    // send waits up to 5 s and prints the window's return value as an unsigned number.
    if (!SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG, 5000, &result)) return 2;
    return print(static_cast<std::uint64_t>(result));
  }
  if (command == "clipboard" && argc == 2) {
    if (!OpenClipboard(nullptr)) return 2;
    std::string text;
    bool present = false;
    // Only Unicode text is read; if the clipboard holds no such data, present stays false.
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
      if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
        text = brelmo::to_utf8(chars);
        present = true;
        GlobalUnlock(data);
      }
    }
    CloseClipboard();
    // JSON null for absent text keeps it apart from an empty string on the clipboard.
    return print(present ? nlohmann::json(text) : nlohmann::json(nullptr));
  }
  if (command == "set-clipboard" && argc == 3) {
    if (!OpenClipboard(nullptr)) return 2;
    // Emptying first makes this tool the clipboard owner before SetClipboardData is called.
    EmptyClipboard();
    const std::wstring text = brelmo::to_wide(argv[2]);
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t))) {
      std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
      GlobalUnlock(memory);
      // After SetClipboardData succeeds the system owns the memory, so it is freed here only when
      // that call fails.
      if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
    }
    CloseClipboard();
    return 0;
  }
  if ((command == "tray-exists" || command == "tray-delete") && argc == 4) {
    // The shell keys an icon by window and identifier only, so another process can ask after
    // it (a modify that changes nothing fails for a missing icon) or drop it, as an Explorer
    // restart does.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = parse_window(argv[2]);
    data.uID = static_cast<UINT>(std::strtoul(argv[3], nullptr, 0));
    // A modify with no flags set changes nothing, so its result only tells whether the shell knows
    // the icon.
    const bool done = Shell_NotifyIconW(command == "tray-exists" ? NIM_MODIFY : NIM_DELETE, &data) != FALSE;
    return print(done);
  }
  if (command == "monitors" && argc == 2) {
    nlohmann::json list = nlohmann::json::array();
    EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&list));
    return print(list);
  }
  if (command == "end-session" && argc == 3) {
    // What Windows does at log-off: the window is asked, told, and its process may be ended
    // as soon as the WM_ENDSESSION handler returns.
    HWND window = parse_window(argv[2]);
    DWORD process_id = 0;
    // The process handle is opened before any message is sent, so the tool can still end the
    // process after the handler returns.
    GetWindowThreadProcessId(window, &process_id);
    const brelmo::UniqueKernelHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, process_id));
    if (!process) return 2;
    DWORD_PTR answer = 0;
    // The window's answer is recorded, but the tool sends WM_ENDSESSION even if the window
    // refused.
    if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &answer)) {
      return 2;
    }
    DWORD_PTR ignored = 0;
    const auto started = std::chrono::steady_clock::now();
    // wParam TRUE says the session really ends; the 20 s limit leaves room for a slow handler, and
    // handler_ms shows how long it took.
    const bool ended =
        SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 20000, &ignored) != 0;
    const auto handler_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // The process is ended with code 1 right after the handler returns, whatever the handler did.
    TerminateProcess(process.get(), 1);
    return print({{"query", static_cast<std::uint64_t>(answer)}, {"ended", ended}, {"handler_ms", handler_ms}});
  }
  if (command == "message-number" && argc == 3) {
    // Every process gets the same number for the same name, so tests can post the agent's
    // registered messages with post or send; 0 means failure.
    return print(RegisterWindowMessageW(brelmo::to_wide(argv[2]).c_str()));
  }
  // At least five arguments and an odd count mean one or more complete X Y pairs follow the
  // handle.
  if (command == "pixels" && argc >= 5 && argc % 2 == 1) {
    HWND window = parse_window(argv[2]);
    if (!IsWindow(window)) return 2;
    int width = 0;
    int height = 0;
    const std::vector<std::uint32_t> pixels = capture_client_pixels(window, width, height);
    nlohmann::json list = nlohmann::json::array();
    for (int i = 3; i + 1 < argc; i += 2) {
      const int x = std::atoi(argv[i]);
      const int y = std::atoi(argv[i + 1]);
      // A coordinate outside the captured client area gives null; x equal to width is already
      // outside.
      if (x < 0 || y < 0 || x >= width || y >= height) {
        list.push_back(nullptr);
      } else {
        list.push_back(hex_rgb(pixels[static_cast<std::size_t>(y) * width + x]));
      }
    }
    return print(list);
  }
  if (command == "colours" && (argc == 3 || argc == 4)) {
    HWND window = parse_window(argv[2]);
    if (!IsWindow(window)) return 2;
    // Eight colours by default; a COUNT that is not a number gives 0 and an empty list.
    const std::size_t count = argc == 4 ? static_cast<std::size_t>(std::atoi(argv[3])) : 8;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels = capture_client_pixels(window, width, height);
    // Sorting puts equal colours next to each other, so each run length is that colour's count:
    // [a, a, b] gives (2, a) and (1, b).
    std::sort(pixels.begin(), pixels.end());
    std::vector<std::pair<std::size_t, std::uint32_t>> runs;
    for (std::size_t i = 0; i < pixels.size();) {
      std::size_t j = i;
      while (j < pixels.size() && pixels[j] == pixels[i]) ++j;
      runs.emplace_back(j - i, pixels[i]);
      i = j;
    }
    // Orders runs by count, highest first; std::sort is not stable, so the order of colours with
    // equal counts is not fixed.
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    nlohmann::json list = nlohmann::json::array();
    // Each entry is a [colour, count] pair.
    for (std::size_t i = 0; i < runs.size() && i < count; ++i) list.push_back({hex_rgb(runs[i].second), runs[i].first});
    return print(list);
  }
  if (command == "windows" && argc == 3) {
    // The lambda captures nothing so it can convert to an enumeration callback; its state travels
    // in the LPARAM instead.
    struct Listing {
      std::wstring class_name;
      nlohmann::json list = nlohmann::json::array();
    } listing{brelmo::to_wide(argv[2])};
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
          auto* found = reinterpret_cast<Listing*>(context);
          // Every top-level window whose class matches exactly is added, because the callback
          // always returns TRUE and enumeration never stops early.
          if (class_name(window) == found->class_name) found->list.push_back(describe(window));
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&listing));
    return print(listing.list);
  }
  if (command == "set-text" && argc == 4) {
    // WM_SETTEXT carries its text across the process boundary; a control of another process
    // then reports the change to its parent as typing would.
    DWORD_PTR result = 0;
    const std::wstring text = brelmo::to_wide(argv[3]);
    if (!SendMessageTimeoutW(parse_window(argv[2]), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                             SMTO_ABORTIFHUNG, 5000, &result)) {
      return 2;
    }
    // A zero result means the control did not accept the text.
    return result ? 0 : 2;
  }
  // atoi returns 0 for text that is not a number, so the window is destroyed after one pass of its
  // loop.
  if (command == "hold-window" && argc == 4) return hold_window(brelmo::to_wide(argv[2]), std::atoi(argv[3]));
  return usage();
}

// The C runtime's argv is in the ANSI code page, which cannot hold texts such as the window
// title's em dash; the wide command line can.
int main() {
  int count = 0;
  LPWSTR* wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide_arguments == nullptr) return usage();
  const brelmo::UniqueLocalMemory owner(reinterpret_cast<HLOCAL>(wide_arguments));
  std::vector<std::string> arguments;
  // Every argument is converted to UTF-8 so run can compare texts with plain strings and pass them
  // to to_wide.
  for (int i = 0; i < count; ++i) arguments.push_back(brelmo::to_utf8(wide_arguments[i]));
  std::vector<char*> pointers;
  // The pointers point into arguments, which lives until run returns; the closing null follows the
  // usual argv convention.
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return run(count, pointers.data());
}
