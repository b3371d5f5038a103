#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tools/fake_ombrexd/src/column_view.hpp"
#include "tools/fake_ombrexd/src/grouped_selection.hpp"

namespace zv::fake_ombrexd {

// BinGrid: the bins [start + k * granularity, start + (k + 1) * granularity) below `end`.
struct BinGrid {
  std::uint64_t granularity = 1;
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;

  // The start of the bin holding `value`, or nothing when it lies outside the grid.
  std::optional<std::uint64_t> bin_of(std::uint64_t value) const;
};

// ValueCount: how many rows of a group hold one key (a column key, or a bin start).
struct ValueCount {
  std::uint64_t key = 0;
  std::uint64_t rows = 0;
};

// ValueCounts: for every group of a selection, the rows holding each value of a column (or
// each bin of a grid), sorted by key; unset values are left out. Unique, histogram,
// distribution and bin folds are read off it.
class ValueCounts {
 public:
  static ValueCounts count(const ColumnView& column, const GroupedSelection& selection,
                           const std::optional<BinGrid>& grid = std::nullopt);

  std::span<const ValueCount> of(std::uint32_t group) const { return per_group_[group]; }

 private:
  std::vector<std::vector<ValueCount>> per_group_;
};

}  // namespace zv::fake_ombrexd
