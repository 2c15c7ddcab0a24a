// metadata/repository/number_ranges.h: whole numbers (rowids, positions) cut into ranges, one
// a thread.
#pragma once

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace vorpane {

//! Whole numbers first to last, both ends included.
using Range = std::pair<std::int64_t, std::int64_t>;
inline constexpr Range kEveryNumber{std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max()};

//! low to high cut into at most n ranges of like width, the first open below and the last
//! above, so that together they hold every number.
inline std::vector<Range> cut(std::int64_t low, std::int64_t high, std::uint64_t n) {
  const auto from = static_cast<std::uint64_t>(low);
  const std::uint64_t span = static_cast<std::uint64_t>(high) - from;
  const std::uint64_t step = span / n + 1;
  std::vector<Range> ranges;
  for (std::uint64_t k = 0; k < n && k * step <= span; ++k) {
    bool last = k + 1 == n || (k + 1) * step > span;
    ranges.emplace_back(k == 0 ? kEveryNumber.first : static_cast<std::int64_t>(from + k * step),
                        last ? kEveryNumber.second : static_cast<std::int64_t>(from + (k + 1) * step - 1));
  }
  return ranges;
}

}  // namespace vorpane
