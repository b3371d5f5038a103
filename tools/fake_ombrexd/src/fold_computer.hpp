#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "client/src/json_helpers.hpp"
#include "crdb/src/request/fold.hpp"
#include "tools/fake_ombrexd/src/column_view.hpp"
#include "tools/fake_ombrexd/src/grouped_selection.hpp"
#include "utils/src/error.hpp"

namespace zv::fake_ombrexd {

// The number of values a distribution reports when its fold names no limit.
inline constexpr std::uint64_t kDefaultDistributionLimit = 10;
// The number of bins a bin fold without a granularity spreads the selection's values over.
inline constexpr std::uint64_t kDefaultBinCount = 16;

// FoldComputer: computes the folds of one column for every group of a selection. Each result
// is the JSON shape the answer carries for the fold's kind, one per group (by group number):
//  - count, unique, sum, mean, max, object: one scalar; min: zero or one scalar;
//  - head, tail: the value of the group's first and last row ([] when that row has none);
//    first, last: the earliest and latest value that is set ([] when none is);
//  - range: {"start","end"}; histogram: [[label, rows]...] by rows, most first;
//    distribution: [{"keys": distinct values, "vals": [[value, rows]...]}];
//    bin: [[start, end, rows]...] for the bins that hold rows, in order (the last one ends
//    where the fold's end cuts it).
// Values that are not set are skipped. A group with no value at all has a mean and a maximum
// of 0 (the answer has no way to say "none" there). sum, mean, range and bin need an integer
// column.
class FoldComputer {
 public:
  // `object_ids` are the table's, for the object fold (the id of the group's first record).
  FoldComputer(const ColumnView& column, const GroupedSelection& selection,
               std::span<const std::uint64_t> object_ids);

  // Fails (an invalid-query ApiError) for a numeric fold on a text column.
  Result<std::vector<client::OrderedJson>> compute(const crdb::Fold& fold) const;

 private:
  using Values = std::vector<client::OrderedJson>;

  // Which of two folds that share their computation is wanted.
  enum class Total { Sum, Mean };
  enum class Extreme { Minimum, Maximum };
  enum class Pick { Earliest, Latest };

  Values count() const;
  Values sum() const { return total(Total::Sum); }
  Values mean() const { return total(Total::Mean); }
  Values minimum() const { return extreme(Extreme::Minimum); }
  Values maximum() const { return extreme(Extreme::Maximum); }
  Values range() const;
  // The value of the earliest or latest row of each group, set or not.
  Values head() const { return row_value(Pick::Earliest); }
  Values tail() const { return row_value(Pick::Latest); }
  // The earliest or latest value that is set in each group.
  Values first() const { return set_value(Pick::Earliest); }
  Values last() const { return set_value(Pick::Latest); }
  Values total(Total which) const;
  Values extreme(Extreme which) const;
  Values row_value(Pick which) const;
  Values set_value(Pick which) const;
  Values object() const;
  Values unique() const;
  Values histogram() const;
  Values distribution(const crdb::DistributionFold& fold) const;
  Values bin(const crdb::BinFold& fold) const;

  client::OrderedJson scalar(std::uint64_t key) const;
  // Text values sort by their bytes: the rank of each code in that order.
  std::vector<std::uint32_t> text_ranks() const;

  const ColumnView& column_;
  const GroupedSelection& selection_;
  std::span<const std::uint64_t> object_ids_;
};

}  // namespace zv::fake_ombrexd
