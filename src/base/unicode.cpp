/*
 * Answers Unicode property queries and lower-cases text from generated tables. Property checks
 * bisect sorted range tables. append_lowercase tries an ASCII shortcut, then the multi-code-point
 * expansions, then strided runs, and otherwise keeps the code point unchanged. to_lower_full walks
 * the text and handles capital sigma itself, looking at the Cased and Case_Ignorable properties of
 * its neighbours to choose the final or the medial small form.
 */
#include "base/unicode.h"

#include <algorithm>

#include "base/unicode_tables.h"
#include "base/utf.h"

namespace brelmo {
namespace {

using namespace unicode_data;

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

// upper_bound finds the first range that starts after c, so only the range before it can hold c;
// this needs the ranges sorted and non-overlapping. With ranges [0x41,0x5A] and [0xC0,0xD6], c =
// 0x60 lands before the second range and then fails against 0x5A.
bool in_ranges(const ScalarRange* ranges, std::size_t count, char32_t c) {
  const ScalarRange* end = ranges + count;
  const ScalarRange* it =
      std::upper_bound(ranges, end, c, [](char32_t value, const ScalarRange& r) { return value < r.first; });
  return it != ranges && c <= (it - 1)->last;
}

// True when, walking from a neighbour of position i away from it, a cased letter comes
// before anything that is neither cased nor case-ignorable.
template <typename Step>
bool cased_beyond_ignorables(std::u32string_view text, std::size_t i, Step step) {
  for (std::size_t k = step(i); k < text.size(); k = step(k)) {
    if (is_cased(text[k])) return true;
    if (!is_case_ignorable(text[k])) return false;
  }
  return false;
}

// A sigma is final when a cased letter comes before it (skipping case-ignorables) and none comes
// after it. A word ending in capital sigma therefore gets the final form, while a lone capital
// sigma has nothing cased before it and stays medial.
bool is_final_sigma(std::u32string_view text, std::size_t i) {
  // Stepping below zero wraps to a huge index, which ends the walk.
  const auto back = [](std::size_t k) { return k - 1; };
  const auto forward = [](std::size_t k) { return k + 1; };
  return cased_beyond_ignorables(text, i, back) && !cased_beyond_ignorables(text, i, forward);
}

}  // namespace

bool is_uppercase(char32_t c) { return in_ranges(kUppercase, kUppercaseCount, c); }
bool is_lowercase(char32_t c) { return in_ranges(kLowercase, kLowercaseCount, c); }
bool is_white_space(char32_t c) { return in_ranges(kWhiteSpace, kWhiteSpaceCount, c); }
bool is_cased(char32_t c) { return in_ranges(kCased, kCasedCount, c); }
bool is_case_ignorable(char32_t c) { return in_ranges(kCaseIgnorable, kCaseIgnorableCount, c); }

void append_lowercase(std::u32string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(c >= U'A' && c <= U'Z' ? c + 0x20 : c);
    return;
  }
  const LowercaseExpansion* expansions_end = kLowercaseExpansions + kLowercaseExpansionsCount;
  const LowercaseExpansion* expansion =
      std::find_if(kLowercaseExpansions, expansions_end, [c](const LowercaseExpansion& e) { return e.code == c; });
  if (expansion != expansions_end) {
    // Zero slots pad the shorter expansions and are skipped.
    for (char32_t part : expansion->lower) {
      if (part != 0) out.push_back(part);
    }
    return;
  }
  const LowercaseRun* runs_end = kLowercaseRuns + kLowercaseRunsCount;
  const LowercaseRun* run = std::upper_bound(kLowercaseRuns, runs_end, c,
                                             [](char32_t value, const LowercaseRun& r) { return value < r.first; });
  if (run != kLowercaseRuns) {
    --run;
    // offset is never negative because the chosen run starts at or below c. A run {first 0x100,
    // count 24, stride 2, delta 1} maps 0x102 to 0x103, but leaves 0x101 unchanged because its
    // offset is odd.
    const char32_t offset = c - run->first;
    if (offset % run->stride == 0 && offset / run->stride < run->count) {
      out.push_back(static_cast<char32_t>(static_cast<std::int64_t>(c) + run->delta));
      return;
    }
  }
  out.push_back(c);
}

std::u32string to_lower_full(std::u32string_view text) {
  std::u32string out;
  // Reserves one output per input code point; expansions may grow the string past this.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == kCapitalSigma) {
      out.push_back(is_final_sigma(text, i) ? kFinalSigma : kSmallSigma);
    } else {
      append_lowercase(out, text[i]);
    }
  }
  return out;
}

std::string to_lower_full(std::string_view utf8) { return utf32_to_utf8(to_lower_full(utf8_to_utf32(utf8))); }

char32_t fold_to_ascii_letter(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 0x20;
  if (c < 0x80) return c;
  for (std::size_t i = 0; i < kAsciiFoldsCount; ++i) {
    if (kAsciiFolds[i].code == c) return kAsciiFolds[i].ascii;
  }
  return c;
}

}  // namespace brelmo
