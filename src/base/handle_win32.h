// Move-only owners for Win32 handles: one template over the close function, one alias per handle kind.
#pragma once

#include <windows.h>

#include <utility>

namespace brelmo {

// The value that owns nothing, for the many handle kinds whose failure value is null.
template <typename Type>
constexpr Type null_handle() noexcept {
  return Type{};
}

// CreateFileW and CreateToolhelp32Snapshot fail with INVALID_HANDLE_VALUE instead.
inline HANDLE invalid_handle_value() noexcept { return INVALID_HANDLE_VALUE; }

// The owner of one handle: `Close` frees it, `Invalid()` is the value that owns nothing. Each
// handle kind is then one alias, as below.
template <typename Type, auto Close, Type (*Invalid)() noexcept = &null_handle<Type>>
class UniqueHandle {
 public:
  UniqueHandle() noexcept = default;
  explicit UniqueHandle(Type value) noexcept : value_(value) {}
  UniqueHandle(UniqueHandle&& other) noexcept : value_(std::exchange(other.value_, Invalid())) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.value_, Invalid()));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  Type get() const noexcept { return value_; }
  bool valid() const noexcept { return !(value_ == Invalid()); }
  explicit operator bool() const noexcept { return valid(); }

  void reset(Type value = Invalid()) noexcept {
    if (valid()) Close(value_);
    value_ = value;
  }
  [[nodiscard]] Type release() noexcept { return std::exchange(value_, Invalid()); }

 private:
  Type value_ = Invalid();
};

// Kernel objects whose failure value is NULL (mutexes, processes, threads, events).
using UniqueKernelHandle = UniqueHandle<HANDLE, &CloseHandle>;
using UniqueFileHandle = UniqueHandle<HANDLE, &CloseHandle, &invalid_handle_value>;
using UniqueRegistryKey = UniqueHandle<HKEY, &RegCloseKey>;
using UniqueLocalMemory = UniqueHandle<HLOCAL, &LocalFree>;
using UniqueGlobalMemory = UniqueHandle<HGLOBAL, &GlobalFree>;
using UniqueBitmap = UniqueHandle<HBITMAP, &DeleteObject>;
using UniqueFont = UniqueHandle<HFONT, &DeleteObject>;
using UniqueBrush = UniqueHandle<HBRUSH, &DeleteObject>;
using UniquePen = UniqueHandle<HPEN, &DeleteObject>;
// A memory DC from CreateCompatibleDC is deleted, not released.
using UniqueMemoryDc = UniqueHandle<HDC, &DeleteDC>;
using UniqueIcon = UniqueHandle<HICON, &DestroyIcon>;
using UniqueMenu = UniqueHandle<HMENU, &DestroyMenu>;

// A window DC from GetDC must be released against the same window.
class WindowDc {
 public:
  explicit WindowDc(HWND window) noexcept : window_(window), dc_(GetDC(window)) {}
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  ~WindowDc() {
    if (dc_ != nullptr) ReleaseDC(window_, dc_);
  }
  HDC get() const noexcept { return dc_; }
  explicit operator bool() const noexcept { return dc_ != nullptr; }

 private:
  HWND window_;
  HDC dc_;
};

// Selects an object into a DC and puts the previous one back when it goes out of scope.
class ScopedSelect {
 public:
  ScopedSelect(HDC dc, HGDIOBJ object) noexcept : dc_(dc), previous_(SelectObject(dc, object)) {}
  ScopedSelect(const ScopedSelect&) = delete;
  ScopedSelect& operator=(const ScopedSelect&) = delete;
  ~ScopedSelect() {
    if (previous_ != nullptr && previous_ != HGDI_ERROR) SelectObject(dc_, previous_);
  }
  bool ok() const noexcept { return previous_ != nullptr && previous_ != HGDI_ERROR; }

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

}  // namespace brelmo
