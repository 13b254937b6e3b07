#include <windows.h>

#include "base/utf_win32.h"
#include "runtime/environment.h"

namespace brelmo {
namespace {

// Converts straight into the zeroing buffer, so no plain copy of a token is left behind.
// One UTF-16 unit never needs more than three UTF-8 bytes.
bool append_utf16_as_utf8(SecretText& out, const wchar_t* text, std::size_t size) {
  out.resize(3 * size);
  std::size_t used = 0;
  const auto put = [&](unsigned value) { out[used++] = static_cast<char>(value); };
  for (std::size_t i = 0; i < size; ++i) {
    char32_t c = static_cast<char16_t>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= size) return false;
      const char32_t low = static_cast<char16_t>(text[i + 1]);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      put(c);
    } else if (c < 0x800) {
      put(0xC0 | (c >> 6));
      put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      put(0xE0 | (c >> 12));
      put(0x80 | ((c >> 6) & 0x3F));
      put(0x80 | (c & 0x3F));
    } else {
      put(0xF0 | (c >> 18));
      put(0x80 | ((c >> 12) & 0x3F));
      put(0x80 | ((c >> 6) & 0x3F));
      put(0x80 | (c & 0x3F));
    }
  }
  out.resize(used);
  return true;
}

}  // namespace

std::optional<SecretText> read_environment_secret(std::string_view name) {
  const std::wstring wide_name = to_wide(name);
  const wchar_t* name_text = wide_name.c_str();
  SecretBuffer<wchar_t> buffer(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD needed = GetEnvironmentVariableW(name_text, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (needed == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return SecretText();  // set but empty
    }
    if (needed < buffer.size()) {
      SecretText value;
      if (!append_utf16_as_utf8(value, buffer.data(), needed)) return std::nullopt;
      return value;
    }
    // The value grew between the calls, or the first buffer was short: `needed` counts the
    // terminating zero.
    buffer = SecretBuffer<wchar_t>(needed);
  }
}

std::optional<std::string> read_environment(std::string_view name) {
  std::optional<SecretText> value = read_environment_secret(name);
  if (!value) return std::nullopt;
  return std::string(value->view());
}

}  // namespace brelmo
