// The generated Unicode range tables (unicode_tables.cpp) that util/unicode.cpp searches.
#pragma once

#include <cstdint>
#include <span>

namespace tamberlode::unicode::detail {

// Code points lo..hi, both included. Tables hold sorted, disjoint ranges.
struct code_range {
  char32_t lo;
  char32_t hi;
};

// Every step-th code point from lo to hi lower-cases to itself plus delta. Step 2 describes
// the alternating capital/small pairs of many scripts. Runs are sorted and never overlap.
struct lower_run {
  char32_t lo;
  char32_t hi;
  std::int32_t delta;
  std::uint32_t step;
};

extern const std::span<const code_range> space_ranges;  // White_Space
extern const std::span<const code_range> print_ranges;  // L*, M*, N*, P*, S*, U+0020
extern const std::span<const lower_run> lower_runs;     // simple lower-case mappings

}  // namespace tamberlode::unicode::detail
