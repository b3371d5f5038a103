/*
 * Counts, for each group of a selection, how many rows hold each column key or each grid bin.
 * Every distinct (group, key) pair gets a number from a GroupIndex, rows are tallied per number,
 * and the pairs are then spread into per-group lists sorted by key.
 */
#include "tools/fake_ombrexd/src/value_counts.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "tools/fake_ombrexd/src/group_index.hpp"

namespace zv::fake_ombrexd {

std::optional<std::uint64_t> BinGrid::bin_of(std::uint64_t value) const {
  if (value < start || (end && value >= *end)) {
    return std::nullopt;
  }
  // Rounds down to the start of a bin: with start 100 and granularity 30, the value 175 gives 100
  // + 75 / 30 * 30 = 160.
  return start + (value - start) / granularity * granularity;
}

ValueCounts ValueCounts::count(const ColumnView& column, const GroupedSelection& selection,
                               const std::optional<BinGrid>& grid) {
  GroupIndex pairs(2);
  std::vector<std::uint64_t> rows_per_pair;
  const auto rows = selection.rows();
  const auto group_of = selection.group_of();
  for (std::size_t index = 0; index < rows.size(); ++index) {
    std::uint64_t key = column.key(rows[index]);
    // Rows whose key is unset add no entry, so they appear in no group's counts.
    if (!column.is_set(key)) {
      continue;
    }
    if (grid) {
      const auto bin = grid->bin_of(key);
      if (!bin) {
        continue;
      }
      key = *bin;
    }
    const std::array<std::uint64_t, 2> pair = {group_of[index], key};
    const std::uint32_t number = pairs.find_or_add(pair);
    // A number equal to the tally count marks a pair just added, which gets its zero slot before
    // the increment.
    if (number == rows_per_pair.size()) {
      rows_per_pair.push_back(0);
    }
    rows_per_pair[number] += 1;
  }
  ValueCounts counts;
  counts.per_group_.resize(selection.group_count());
  for (std::uint32_t number = 0; number < pairs.size(); ++number) {
    const auto pair = pairs.key(number);
    counts.per_group_[pair[0]].push_back({pair[1], rows_per_pair[number]});
  }
  // Pairs are numbered in order of first appearance, so each group's list is sorted by key here.
  for (auto& values : counts.per_group_) {
    std::ranges::sort(values, {}, &ValueCount::key);
  }
  return counts;
}

}  // namespace zv::fake_ombrexd
