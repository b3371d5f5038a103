#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tools/fake_ombrexd/src/column_view.hpp"
#include "tools/fake_ombrexd/src/group_index.hpp"
#include "tools/fake_ombrexd/src/row_filter.hpp"

namespace zv::fake_ombrexd {

// GroupedSelection: the rows a query selected, in time order, and the group each belongs to;
// groups are numbered in the order their first row appears, keyed by the factor columns' keys.
class GroupedSelection {
 public:
  // Rows [first, last) that pass `filter`, grouped by the keys of `factors` (none: one group).
  static GroupedSelection build(std::size_t first, std::size_t last, const RowFilter& filter,
                                std::span<const ColumnView* const> factors);

  std::span<const std::uint32_t> rows() const { return rows_; }
  std::span<const std::uint32_t> group_of() const { return group_of_; }
  std::size_t group_count() const { return groups_.size(); }
  std::span<const std::uint64_t> group_key(std::uint32_t group) const { return groups_.key(group); }
  std::uint64_t group_rows(std::uint32_t group) const { return group_rows_[group]; }

 private:
  explicit GroupedSelection(std::size_t width) : groups_(width) {}

  void select(std::size_t first, std::size_t last, const RowFilter& filter);
  void group(std::span<const ColumnView* const> factors);

  std::vector<std::uint32_t> rows_;
  std::vector<std::uint32_t> group_of_;
  std::vector<std::uint64_t> group_rows_;
  GroupIndex groups_;
};

}  // namespace zv::fake_ombrexd
