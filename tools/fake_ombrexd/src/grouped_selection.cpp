/*
 * Builds a query's selection in two passes: select keeps the indices of the window's rows that
 * pass the filter, then group numbers each kept row's factor key through a GroupIndex and counts
 * the rows per group. group reads rows_, so it must run after select.
 */
#include "tools/fake_ombrexd/src/grouped_selection.hpp"

#include <array>
#include <numeric>

namespace zv::fake_ombrexd {
namespace {

// Keys of up to this many factors are built on the stack.
constexpr std::size_t kInlineFactors = 8;

}  // namespace

GroupedSelection GroupedSelection::build(std::size_t first, std::size_t last,
                                         const RowFilter& filter,
                                         std::span<const ColumnView* const> factors) {
  GroupedSelection selection(factors.size());
  selection.select(first, last, filter);
  selection.group(factors);
  return selection;
}

void GroupedSelection::select(std::size_t first, std::size_t last, const RowFilter& filter) {
  if (filter.empty()) {
    // With an empty filter every row of [first, last) is kept; for first 10 and last 13 the rows
    // are 10, 11 and 12.
    rows_.resize(last - first);
    std::iota(rows_.begin(), rows_.end(), static_cast<std::uint32_t>(first));
    return;
  }
  for (std::size_t row = first; row < last; ++row) {
    if (filter.matches(row)) {
      rows_.push_back(static_cast<std::uint32_t>(row));
    }
  }
}

void GroupedSelection::group(std::span<const ColumnView* const> factors) {
  group_of_.resize(rows_.size());
  std::array<std::uint64_t, kInlineFactors> inline_key{};
  std::vector<std::uint64_t> long_key(factors.size() > kInlineFactors ? factors.size() : 0);
  const std::span<std::uint64_t> key = factors.size() > kInlineFactors
                                           ? std::span<std::uint64_t>(long_key)
                                           : std::span(inline_key).first(factors.size());
  for (std::size_t index = 0; index < rows_.size(); ++index) {
    for (std::size_t factor = 0; factor < factors.size(); ++factor) {
      key[factor] = factors[factor]->key(rows_[index]);
    }
    const std::uint32_t group = groups_.find_or_add(key);
    // A group number equal to group_rows_.size() is a key that was just added, so its counter is
    // appended before the increment.
    if (group == group_rows_.size()) {
      group_rows_.push_back(0);
    }
    group_rows_[group] += 1;
    group_of_[index] = group;
  }
}

}  // namespace zv::fake_ombrexd
