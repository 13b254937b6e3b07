// Data behind base/unicode.h, generated into unicode_tables.cpp. Every array is sorted by
// its first code point so lookups can bisect.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brelmo::unicode_data {

struct ScalarRange {
  char32_t first;
  char32_t last;
};

// The code points first, first + stride, ... (count of them) lower-case to code + delta.
struct LowercaseRun {
  char32_t first;
  std::uint16_t count;
  std::uint8_t stride;
  std::int32_t delta;
};

// Lower-case forms longer than one code point; unused slots are 0.
struct LowercaseExpansion {
  char32_t code;
  char32_t lower[3];
};

struct AsciiFold {
  char32_t code;
  char32_t ascii;
};

extern const ScalarRange kUppercase[];
extern const std::size_t kUppercaseCount;
extern const ScalarRange kLowercase[];
extern const std::size_t kLowercaseCount;
extern const ScalarRange kCased[];
extern const std::size_t kCasedCount;
extern const ScalarRange kCaseIgnorable[];
extern const std::size_t kCaseIgnorableCount;
extern const ScalarRange kWhiteSpace[];
extern const std::size_t kWhiteSpaceCount;
extern const LowercaseRun kLowercaseRuns[];
extern const std::size_t kLowercaseRunsCount;
extern const LowercaseExpansion kLowercaseExpansions[];
extern const std::size_t kLowercaseExpansionsCount;
extern const AsciiFold kAsciiFolds[];
extern const std::size_t kAsciiFoldsCount;

}  // namespace brelmo::unicode_data
