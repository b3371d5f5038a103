/*
 * Writes an AggregationAnswer as the answer document. The top-level "_" object holds the
 * transaction counter, and "response" holds the version, encoding, columns, column descriptions,
 * one value per group, stage counts and factor descriptions. Columns and factors are described
 * with the same helper, so both lists share one shape.
 */
#include "tools/fake_ombrexd/src/aggregation_answer.hpp"

namespace zv::fake_ombrexd {
namespace {

using client::OrderedJson;

// op is added only for folds, so a grouping column's description has three fields.
OrderedJson column_description(const AnswerColumn& column) {
  OrderedJson out{{"name", column.name}, {"format", column.format}, {"type", column.type}};
  if (!column.op.empty()) {
    out["op"] = column.op;
  }
  return out;
}

OrderedJson group_value(const AnswerGroup& group) {
  OrderedJson values = OrderedJson::array();
  for (const OrderedJson& value : group.values) {
    values.push_back(value);
  }
  // Each group becomes a three-element array, e.g. ["a", [3, 4.5], 2] for key "a", two aggregate
  // values and two rows.
  return OrderedJson::array({group.key, std::move(values), group.rows});
}

// No "having" clause or page cuts the groups down, so the three stages count the same.
OrderedJson cardinalities(std::uint64_t rows, std::uint64_t groups) {
  const OrderedJson stage{{"rows", rows}, {"groups", groups}};
  return OrderedJson{{"initial", stage}, {"having", stage}, {"pagination", stage}};
}

}  // namespace

OrderedJson AggregationAnswer::to_json() const {
  // Columns appear twice, in the same order: as [name, format] pairs and as full descriptions.
  OrderedJson columns_list = OrderedJson::array();
  OrderedJson descriptions = OrderedJson::array();
  for (const AnswerColumn& column : columns) {
    columns_list.push_back(OrderedJson::array({column.name, column.format}));
    descriptions.push_back(column_description(column));
  }
  OrderedJson values = OrderedJson::array();
  for (const AnswerGroup& group : groups) {
    values.push_back(group_value(group));
  }
  OrderedJson factors_desc = OrderedJson::array();
  for (const AnswerColumn& factor : factors) {
    factors_desc.push_back(column_description(factor));
  }
  OrderedJson response;
  response["version"] = kVersion;
  response["encoding"] = kEncoding;
  response["columns"] = std::move(columns_list);
  response["columns_desc"] = std::move(descriptions);
  response["values"] = std::move(values);
  // rows is the number of rows the filters selected and groups the number of group entries, e.g.
  // 10 rows in 3 groups gives {"rows":10,"groups":3} for each stage.
  response["cardinalities"] = cardinalities(rows, groups.size());
  response["factors_desc"] = std::move(factors_desc);
  OrderedJson out;
  out["_"] = OrderedJson{{"tx", tx}};
  out["response"] = std::move(response);
  return out;
}

}  // namespace zv::fake_ombrexd
