// Locale-free Unicode character properties and lower-casing (tables in unicode_tables.cpp).
#pragma once

#include <string>
#include <string_view>

namespace brelmo {

bool is_uppercase(char32_t c);       // the Uppercase property
bool is_lowercase(char32_t c);       // the Lowercase property
bool is_white_space(char32_t c);     // the White_Space property
bool is_cased(char32_t c);           // the Cased property
bool is_case_ignorable(char32_t c);  // the Case_Ignorable property

// The full lower-case form of one code point without context: U+0130 gives "i\u0307",
// capital sigma gives the medial small sigma.
void append_lowercase(std::u32string& out, char32_t c);

// Full lower-casing of a text, with capital sigma lowered to the final form at the end of
// a word. Invalid UTF-8 input bytes come out as U+FFFD.
std::u32string to_lower_full(std::u32string_view text);
std::string to_lower_full(std::string_view utf8);

// The ASCII small letter that c equals under simple case folding (A-Z, a-z, U+017F long s,
// U+212A Kelvin sign), or c itself.
char32_t fold_to_ascii_letter(char32_t c);

}  // namespace brelmo
