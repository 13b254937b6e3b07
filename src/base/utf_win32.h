// The wchar_t forms of the UTF-8 <-> UTF-16 conversions, for Win32 calls. wchar_t is 16 bits
// on Windows, so these only relabel the code units.
#pragma once

#include <string>
#include <string_view>

#include "base/utf.h"

namespace brelmo {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wchar_t holds UTF-16 code units");

// Invalid UTF-8 sequences become U+FFFD.
inline std::wstring to_wide(std::string_view utf8) {
  const std::u16string wide = utf8_to_utf16(utf8);
  return std::wstring(wide.begin(), wide.end());
}

// Unpaired surrogates become U+FFFD.
inline std::string to_utf8(std::wstring_view wide) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

}  // namespace brelmo
