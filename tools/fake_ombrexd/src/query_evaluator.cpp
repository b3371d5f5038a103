/*
 * Answers an aggregation query over a crash table. It builds the column set, splits the filter
 * into a time window and row filters, and resolves the group and fold columns. It then selects and
 * groups the window's rows and computes each fold per group. A name that is not a column fails the
 * whole query.
 */
#include "tools/fake_ombrexd/src/query_evaluator.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tools/fake_ombrexd/src/api_error.hpp"
#include "tools/fake_ombrexd/src/column_view.hpp"
#include "tools/fake_ombrexd/src/filter_plan.hpp"
#include "tools/fake_ombrexd/src/fold_computer.hpp"
#include "tools/fake_ombrexd/src/group_key.hpp"
#include "tools/fake_ombrexd/src/grouped_selection.hpp"
#include "tools/fake_ombrexd/src/row_filter.hpp"

namespace zv::fake_ombrexd {
namespace {

// AggregateColumn: one fold of one column, in answer order.
struct AggregateColumn {
  const ColumnView* column;
  const crdb::Fold* fold;
};

AnswerColumn describe(const ColumnView& column, std::string op = "") {
  return {column.name(), std::string(column.format()), std::string(column.type()), std::move(op)};
}

// Factors keep the order of the query's group, which is also the order of the values in the
// rendered key.
Result<std::vector<const ColumnView*>> resolve_factors(const crdb::Request& request,
                                                       const ColumnSet& columns) {
  std::vector<const ColumnView*> factors;
  for (const std::string& name : request.group) {
    factors.push_back(ZV_TRY(columns.find(name)));
  }
  return factors;
}

Result<std::vector<AggregateColumn>> resolve_aggregates(const crdb::Request& request,
                                                        const ColumnSet& columns) {
  // Fold columns are sorted by name, whatever order request.fold iterates in: folds on "b" and "a"
  // give a's columns first, with each column's folds in request order.
  std::vector<const std::string*> names;
  for (const auto& [name, folds] : request.fold) {
    names.push_back(&name);
  }
  std::ranges::sort(names, [](const auto* a, const auto* b) { return *a < *b; });
  std::vector<AggregateColumn> aggregates;
  for (const std::string* name : names) {
    const ColumnView* column = ZV_TRY(columns.find(*name));
    // The fold pointers point into request, which outlives aggregates within evaluate.
    for (const crdb::Fold& fold : request.fold.at(*name)) {
      aggregates.push_back({column, &fold});
    }
  }
  return aggregates;
}

Result<std::vector<AnswerGroup>> compute_groups(const CrashTable& table,
                                                const GroupedSelection& selection,
                                                std::span<const ColumnView* const> factors,
                                                std::span<const AggregateColumn> aggregates) {
  // Until the final sort, groups[group] is the selection's group of that number, which is how each
  // computed values vector lines up with the groups.
  std::vector<AnswerGroup> groups(selection.group_count());
  for (std::uint32_t group = 0; group < groups.size(); ++group) {
    groups[group].key = render_group_key(factors, selection.group_key(group));
    groups[group].rows = selection.group_rows(group);
    groups[group].values.reserve(aggregates.size());
  }
  for (const AggregateColumn& aggregate : aggregates) {
    const FoldComputer computer(*aggregate.column, selection, table.object_ids());
    auto values = ZV_TRY(computer.compute(*aggregate.fold));
    for (std::uint32_t group = 0; group < groups.size(); ++group) {
      groups[group].values.push_back(std::move(values[group]));
    }
  }
  // More rows come first, and equal counts are ordered by key: groups "b" with 5 rows, "a" with 5
  // and "c" with 7 sort as c, a, b.
  std::ranges::sort(groups, [](const AnswerGroup& a, const AnswerGroup& b) {
    return a.rows != b.rows ? a.rows > b.rows : a.key < b.key;
  });
  return groups;
}

}  // namespace

Result<AggregationAnswer> QueryEvaluator::evaluate(const CrashTable& table,
                                                   const crdb::Request& request, std::uint64_t tx) {
  if (!request.select.empty()) {
    return fail(ApiError::invalid_query("only aggregation queries are served: 'select' is not"));
  }
  const ColumnSet columns = ZV_TRY(ColumnSet::build(table, request.virtual_columns));
  const FilterPlan plan = ZV_TRY(FilterPlan::split(request.filter));
  const RowFilter filter = ZV_TRY(RowFilter::compile(plan.row_filters, columns));
  const auto factors = ZV_TRY(resolve_factors(request, columns));
  const auto aggregates = ZV_TRY(resolve_aggregates(request, columns));

  // The plan's from and to become a row range of the table, and only rows in that range are
  // selected.
  const auto [first, last] = table.window(plan.from, plan.to);
  const GroupedSelection selection = GroupedSelection::build(first, last, filter, factors);

  AggregationAnswer answer;
  answer.tx = tx;
  // rows counts the selected rows across all groups.
  answer.rows = selection.rows().size();
  for (const ColumnView* factor : factors) {
    answer.factors.push_back(describe(*factor));
  }
  for (const AggregateColumn& aggregate : aggregates) {
    answer.columns.push_back(
        describe(*aggregate.column, std::string(wire_name(aggregate.fold->kind()))));
  }
  answer.groups = ZV_TRY(compute_groups(table, selection, factors, aggregates));
  return answer;
}

}  // namespace zv::fake_ombrexd
