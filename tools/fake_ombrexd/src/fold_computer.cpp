/*
 * Computes each fold kind over the rows of a grouped selection, producing one JSON value per group
 * in group-number order. compute first rejects integer-only folds on text columns, then dispatches
 * by kind. Most folds walk rows() and group_of() in step, where group_of()[i] is the group of
 * rows()[i], and fill a per-group accumulator. unique, histogram, distribution and bin instead use
 * ValueCounts, and bin first derives its grid from the fold or from the span of the selection's
 * values.
 */
#include "tools/fake_ombrexd/src/fold_computer.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "tools/fake_ombrexd/src/api_error.hpp"
#include "tools/fake_ombrexd/src/value_counts.hpp"

#include <fmt/format.h>

namespace zv::fake_ombrexd {
namespace {

using client::OrderedJson;
using crdb::FoldKind;

constexpr auto kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Most folds answer with a one-element array; an empty array stands for no value.
OrderedJson one(OrderedJson value) {
  return OrderedJson::array({std::move(value)});
}

bool needs_integers(FoldKind kind) {
  return kind == FoldKind::Sum || kind == FoldKind::Mean || kind == FoldKind::Range ||
         kind == FoldKind::Bin;
}

// Clamps at 2^64-1 instead of wrapping: max-1 plus 5 gives max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > kMaxU64 - a ? kMaxU64 : a + b;
}

// A group's values as (text, rows), most rows first, then by text.
std::vector<std::pair<std::string, std::uint64_t>> ranked(const ColumnView& column,
                                                          std::span<const ValueCount> counts) {
  std::vector<std::pair<std::string, std::uint64_t>> values;
  values.reserve(counts.size());
  for (const ValueCount& count : counts) {
    values.emplace_back(column.render(count.key), count.rows);
  }
  // Ties in row count fall back to text order, so (b,3), (a,3), (c,5) rank as c, a, b, the same
  // order on every call.
  std::ranges::sort(values, [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  return values;
}

// The grid of a bin fold; without a granularity the selection's values are spread over
// kDefaultBinCount bins.
BinGrid bin_grid(const crdb::BinFold& fold, const ColumnView& column,
                 const GroupedSelection& selection) {
  BinGrid grid{.start = fold.start.value_or(0), .end = fold.end};
  if (fold.granularity) {
    // A granularity of 0 is taken as 1, so each bin spans at least one value.
    grid.granularity = std::max<std::uint64_t>(*fold.granularity, 1);
    return grid;
  }
  std::uint64_t low = kMaxU64;
  std::uint64_t high = 0;
  for (const std::uint32_t row : selection.rows()) {
    const std::uint64_t key = column.key(row);
    if (column.is_set(key)) {
      low = std::min(low, key);
      high = std::max(high, key);
    }
  }
  // low <= high holds only if some row had a set value; otherwise the granularity stays at the
  // BinGrid default.
  if (low <= high) {
    const std::uint64_t width = high - low;
    // Values from 100 to 420 give a width of 320 and a granularity of 320 / 16 + 1 = 21, so the
    // bin width is rounded up rather than down.
    grid.granularity = std::max<std::uint64_t>(width / kDefaultBinCount + 1, 1);
  }
  return grid;
}

}  // namespace

FoldComputer::FoldComputer(const ColumnView& column, const GroupedSelection& selection,
                           std::span<const std::uint64_t> object_ids)
    : column_(column), selection_(selection), object_ids_(object_ids) {}

Result<std::vector<OrderedJson>> FoldComputer::compute(const crdb::Fold& fold) const {
  // Checked before dispatch, so sum, mean, range and bin never treat text codes as numbers.
  if (needs_integers(fold.kind()) && column_.kind() != ColumnKind::UnsignedInt) {
    return fail(
        ApiError::invalid_query(fmt::format("fold '{}' needs an integer column; '{}' holds text",
                                            wire_name(fold.kind()), column_.name())));
  }
  switch (fold.kind()) {
    case FoldKind::Count:
      return count();
    case FoldKind::Sum:
      return sum();
    case FoldKind::Mean:
      return mean();
    case FoldKind::Min:
      return minimum();
    case FoldKind::Max:
      return maximum();
    case FoldKind::Range:
      return range();
    case FoldKind::Head:
      return head();
    case FoldKind::Tail:
      return tail();
    case FoldKind::First:
      return first();
    case FoldKind::Last:
      return last();
    case FoldKind::Object:
      return object();
    case FoldKind::Unique:
      return unique();
    case FoldKind::Histogram:
      return histogram();
    case FoldKind::Distribution:
      return distribution(*fold.distribution());
    case FoldKind::Bin:
      return bin(*fold.bin());
  }
  // Reached only for a kind value that none of the cases above lists.
  return fail(ApiError::invalid_query("unsupported fold"));
}

FoldComputer::Values FoldComputer::count() const {
  // Only rows whose key is set are counted, so a group's count can be lower than its number of
  // rows.
  std::vector<std::uint64_t> counts(selection_.group_count(), 0);
  const auto rows = selection_.rows();
  const auto group_of = selection_.group_of();
  for (std::size_t index = 0; index < rows.size(); ++index) {
    if (column_.is_set(column_.key(rows[index]))) {
      counts[group_of[index]] += 1;
    }
  }
  Values values;
  values.reserve(counts.size());
  for (const std::uint64_t count : counts) {
    values.push_back(one(count));
  }
  return values;
}

FoldComputer::Values FoldComputer::total(Total which) const {
  const bool averaging = which == Total::Mean;
  std::vector<std::uint64_t> sums(selection_.group_count(), 0);
  std::vector<std::uint64_t> counts(selection_.group_count(), 0);
  // exact is allocated only for mean. Its long double sum is not clamped, so a mean keeps its
  // value even where the saturating u64 sum has stopped at 2^64-1.
  std::vector<long double> exact(averaging ? selection_.group_count() : 0, 0);
  const auto rows = selection_.rows();
  const auto group_of = selection_.group_of();
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const std::uint64_t key = column_.key(rows[index]);
    if (column_.is_set(key)) {
      const std::uint32_t group = group_of[index];
      sums[group] = saturating_add(sums[group], key);
      counts[group] += 1;
      if (averaging) {
        exact[group] += static_cast<long double>(key);
      }
    }
  }
  Values values;
  values.reserve(sums.size());
  for (std::size_t group = 0; group < sums.size(); ++group) {
    if (!averaging) {
      values.push_back(one(sums[group]));
    } else if (counts[group] == 0) {
      // A group with no set value gets a mean of 0.0 instead of a division by zero; keys 3 and 4
      // give 3.5.
      values.push_back(one(0.0));
    } else {
      values.push_back(one(static_cast<double>(exact[group] / counts[group])));
    }
  }
  return values;
}

FoldComputer::Values FoldComputer::extreme(Extreme which) const {
  const bool lowest = which == Extreme::Minimum;
  // Text columns compare by byte-order ranks rather than by the codes themselves. Integer columns
  // have no dictionary, so ranks is empty and keys compare directly.
  const std::vector<std::uint32_t> ranks = text_ranks();
  const auto order = [&](std::uint64_t key) { return ranks.empty() ? key : ranks[key]; };
  std::vector<std::optional<std::uint64_t>> best(selection_.group_count());
  const auto rows = selection_.rows();
  const auto group_of = selection_.group_of();
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const std::uint64_t key = column_.key(rows[index]);
    if (!column_.is_set(key)) {
      continue;
    }
    auto& current = best[group_of[index]];
    // The strict comparison keeps the earliest row among equal values.
    if (!current || (lowest ? order(key) < order(*current) : order(key) > order(*current))) {
      current = key;
    }
  }
  Values values;
  values.reserve(best.size());
  for (const auto& key : best) {
    if (key) {
      values.push_back(one(scalar(*key)));
    } else if (lowest) {
      values.push_back(OrderedJson::array());
    } else {
      values.push_back(
          one(column_.kind() == ColumnKind::String ? OrderedJson("") : OrderedJson(0)));
    }
  }
  return values;
}

FoldComputer::Values FoldComputer::range() const {
  const Values lows = minimum();
  const Values highs = maximum();
  Values values;
  values.reserve(lows.size());
  for (std::size_t group = 0; group < lows.size(); ++group) {
    // Relies on minimum giving [] exactly when the group has no set value. maximum sees the same
    // values, so highs[group][0] exists whenever lows[group][0] does.
    const bool any = !lows[group].empty();
    values.push_back(OrderedJson{{"start", any ? lows[group][0] : OrderedJson(0)},
                                 {"end", any ? highs[group][0] : OrderedJson(0)}});
  }
  return values;
}

FoldComputer::Values FoldComputer::row_value(Pick which) const {
  const bool first_row = which == Pick::Earliest;
  std::vector<std::optional<std::uint32_t>> chosen(selection_.group_count());
  const auto rows = selection_.rows();
  const auto group_of = selection_.group_of();
  for (std::size_t index = 0; index < rows.size(); ++index) {
    auto& row = chosen[group_of[index]];
    // Earliest keeps the first row it meets; Latest overwrites on every row, so it ends on the
    // group's last row in selection order.
    if (!first_row || !row) {
      row = rows[index];
    }
  }
  Values values;
  values.reserve(chosen.size());
  for (const auto& row : chosen) {
    const std::uint64_t key = column_.key(*row);  // every group has a row
    values.push_back(column_.is_set(key) ? one(scalar(key)) : OrderedJson::array());
  }
  return values;
}

FoldComputer::Values FoldComputer::set_value(Pick which) const {
  const bool earliest = which == Pick::Earliest;
  std::vector<std::optional<std::uint64_t>> chosen(selection_.group_count());
  const auto rows = selection_.rows();
  const auto group_of = selection_.group_of();
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const std::uint64_t key = column_.key(rows[index]);
    auto& value = chosen[group_of[index]];
    // Unlike row_value, a row with an unset key never becomes the choice, so the result is [] only
    // when no row of the group has a set value.
    if (column_.is_set(key) && (!earliest || !value)) {
      value = key;
    }
  }
  Values values;
  values.reserve(chosen.size());
  for (const auto& key : chosen) {
    values.push_back(key ? one(scalar(*key)) : OrderedJson::array());
  }
  return values;
}

FoldComputer::Values FoldComputer::object() const {
  std::vector<std::optional<std::uint64_t>> ids(selection_.group_count());
  const auto rows = selection_.rows();
  const auto group_of = selection_.group_of();
  for (std::size_t index = 0; index < rows.size(); ++index) {
    auto& id = ids[group_of[index]];
    if (!id) {
      // object_ids_ is indexed by table row, the same numbers that rows() holds; only the first
      // row of each group counts.
      id = object_ids_[rows[index]];
    }
  }
  Values values;
  values.reserve(ids.size());
  for (const auto& id : ids) {
    values.push_back(one(*id));  // every group has a row
  }
  return values;
}

FoldComputer::Values FoldComputer::unique() const {
  const ValueCounts counts = ValueCounts::count(column_, selection_);
  Values values;
  values.reserve(selection_.group_count());
  for (std::uint32_t group = 0; group < selection_.group_count(); ++group) {
    // The number of distinct values that ValueCounts found for the group.
    values.push_back(one(counts.of(group).size()));
  }
  return values;
}

FoldComputer::Values FoldComputer::histogram() const {
  const ValueCounts counts = ValueCounts::count(column_, selection_);
  Values values;
  values.reserve(selection_.group_count());
  for (std::uint32_t group = 0; group < selection_.group_count(); ++group) {
    OrderedJson labels = OrderedJson::array();
    for (auto& [label, rows] : ranked(column_, counts.of(group))) {
      labels.push_back(OrderedJson::array({std::move(label), rows}));
    }
    values.push_back(std::move(labels));
  }
  return values;
}

FoldComputer::Values FoldComputer::distribution(const crdb::DistributionFold& fold) const {
  const ValueCounts counts = ValueCounts::count(column_, selection_);
  // With 25 distinct values and the default limit of 10, keys is 25 and vals holds the 10 most
  // frequent. A limit of 0 leaves vals empty, but keys still counts every value.
  const std::uint64_t limit = fold.limit.value_or(kDefaultDistributionLimit);
  Values values;
  values.reserve(selection_.group_count());
  for (std::uint32_t group = 0; group < selection_.group_count(); ++group) {
    auto ranked_values = ranked(column_, counts.of(group));
    OrderedJson vals = OrderedJson::array();
    for (std::size_t index = 0; index < ranked_values.size() && index < limit; ++index) {
      auto& [value, rows] = ranked_values[index];
      vals.push_back(OrderedJson::array({std::move(value), rows}));
    }
    values.push_back(one(OrderedJson{{"keys", ranked_values.size()}, {"vals", std::move(vals)}}));
  }
  return values;
}

FoldComputer::Values FoldComputer::bin(const crdb::BinFold& fold) const {
  const BinGrid grid = bin_grid(fold, column_, selection_);
  const ValueCounts counts = ValueCounts::count(column_, selection_, grid);
  Values values;
  values.reserve(selection_.group_count());
  for (std::uint32_t group = 0; group < selection_.group_count(); ++group) {
    OrderedJson bins = OrderedJson::array();
    for (const ValueCount& count : counts.of(group)) {
      // Each count key is a bin start. With a granularity of 20 and a fold end of 50, the bin at
      // 40 is written as [40, 50, rows] instead of [40, 60, rows].
      const std::uint64_t end = saturating_add(count.key, grid.granularity);
      bins.push_back(
          OrderedJson::array({count.key, grid.end ? std::min(end, *grid.end) : end, count.rows}));
    }
    values.push_back(std::move(bins));
  }
  return values;
}

OrderedJson FoldComputer::scalar(std::uint64_t key) const {
  if (column_.kind() == ColumnKind::String) {
    // Text keys are dictionary codes and are rendered back to their strings.
    return column_.render(key);
  }
  return key;
}

std::vector<std::uint32_t> FoldComputer::text_ranks() const {
  const StringDictionary* dictionary = column_.dictionary();
  // Integer columns have no dictionary; the empty result tells extreme to compare keys as they
  // are.
  if (dictionary == nullptr) {
    return {};
  }
  std::vector<std::uint32_t> codes(dictionary->size());
  // Codes 0..n-1 are sorted by their text and then inverted: values b, a, c for codes 0, 1, 2 sort
  // to codes 1, 0, 2, giving ranks 1, 0, 2.
  std::iota(codes.begin(), codes.end(), 0);
  std::ranges::sort(
      codes, {}, [&](std::uint32_t code) -> const std::string& { return dictionary->value(code); });
  std::vector<std::uint32_t> ranks(codes.size());
  for (std::uint32_t rank = 0; rank < codes.size(); ++rank) {
    ranks[codes[rank]] = rank;
  }
  return ranks;
}

}  // namespace zv::fake_ombrexd
