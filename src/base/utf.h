// Text conversions between the UTF-16 that Windows hands out and the UTF-8 used everywhere else.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brelmo {

// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// Invalid UTF-8 sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Keeps the first max_scalars Unicode scalar values of valid UTF-8 text.
std::string truncate_scalars(std::string_view text, std::size_t max_scalars);

// Decodes UTF-8 into scalar values; invalid sequences become U+FFFD.
std::u32string utf8_to_utf32(std::string_view text);

// Encodes scalar values as UTF-8 (U+FFFD for surrogates and values over U+10FFFF).
std::string utf32_to_utf8(std::u32string_view text);

// Drops every U+FEFF (byte-order mark) at the very start of UTF-8 text.
std::string_view strip_byte_order_marks(std::string_view text);

// Appends the UTF-8 form of one scalar value (U+FFFD for surrogates and values over U+10FFFF).
void append_utf8(std::string& out, char32_t scalar);

}  // namespace brelmo
