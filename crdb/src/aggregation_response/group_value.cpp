/*
 * Converts one raw group of an aggregation answer, an array `[key, [aggregates...], rows, ...]`,
 * into a GroupValue. The constructor maps each column's op to a fold kind once. convert checks the
 * group's shape in a fixed order: array, key, rows, aggregate array. convert_aggregate_values then
 * reads the i-th aggregate with the i-th column's kind and wraps any fault with the group key,
 * index and op. The reader holds only a span of the column descriptions, so they must outlive it.
 */
#include "crdb/src/aggregation_response/group_value.hpp"

#include <array>
#include <utility>

#include "crdb/src/aggregation_response/aggregate_value_reader.hpp"
#include "crdb/src/errors.hpp"

#include <fmt/format.h>

namespace zv::crdb {
namespace {

using answer::Element;

std::unexpected<Error> invalid_form(std::string reason) {
  return fail(InvalidFormError{std::move(reason)});
}

Result<AggregateValue> unsupported(std::string_view op) {
  return invalid_form(fmt::format("unsupported aggregate type '{}'", op));
}

// The first three elements of a group (key, aggregate values, rows), as many as there are.
std::size_t leading_elements(answer::Array group, std::array<Element, 3>& out) {
  std::size_t count = 0;
  // Stops after three elements, so extra trailing elements are ignored. count shows how many are
  // present; for example, `["a", [1]]` gives 2 and fails as missing rows.
  for (auto it = group.begin(); it != group.end() && count < out.size(); ++it) {
    out[count++] = *it;
  }
  return count;
}

}  // namespace

GroupValueReader::GroupValueReader(std::span<const ColumnDescription> columns_desc)
    : columns_desc_(columns_desc) {
  kinds_.reserve(columns_desc.size());
  for (const ColumnDescription& column : columns_desc) {
    // A column with no op, or an op that fold_kind_from_wire does not map, stays empty. This is
    // reported only when a group actually has a value in that column.
    kinds_.push_back(column.op ? fold_kind_from_wire(*column.op) : std::nullopt);
  }
}

Result<std::vector<AggregateValue>> GroupValueReader::convert_aggregate_values(
    const std::string& key, answer::Array values) const {
  std::vector<AggregateValue> out;
  out.reserve(values.size());
  std::size_t i = 0;
  for (const Element value : values) {
    // More values than column descriptions fails. Fewer values are accepted.
    if (i >= columns_desc_.size()) {
      return invalid_form("too many aggregate values in group value");
    }
    const std::optional<std::string>& op = columns_desc_[i].op;
    if (!op) {
      return fail("op should always be present for aggregation queries");
    }
    // A known kind reads the value; an unmapped op yields the unsupported-aggregate error.
    auto aggregate = kinds_[i] ? read_aggregate_value(*kinds_[i], value) : unsupported(*op);
    if (!aggregate) {
      // For example, a fault in the second value of group "a" gets the context "in group 'a' agg
      // #1 op '…'".
      return fail(std::move(aggregate).error().context(
          InvalidFormError{fmt::format("in group '{}' agg #{} op '{}'", key, i, *op)}));
    }
    out.push_back(std::move(*aggregate));
    ++i;
  }
  return out;
}

Result<GroupValue> GroupValueReader::convert(Element value) const {
  answer::Array group;
  if (value.get_array().get(group) != simdjson::SUCCESS) {
    return invalid_form("non-array group value");
  }
  std::array<Element, 3> elements;
  const std::size_t count = leading_elements(group, elements);
  std::string_view key;
  if (count == 0) {
    return invalid_form("group value missing key");
  }
  if (elements[0].get_string().get(key) != simdjson::SUCCESS) {
    return invalid_form("group key not a string");
  }
  // Rows are checked before the aggregate array. A group where both are bad therefore reports the
  // rows.
  if (count < 3) {
    return invalid_form("group value missing rows");
  }
  const auto rows = answer::as_u64(elements[2]);
  if (!rows) {
    return invalid_form("group rows not a number");
  }
  answer::Array aggregates;
  if (elements[1].get_array().get(aggregates) != simdjson::SUCCESS) {
    return invalid_form("group value aggregate values not an array");
  }
  // The key is copied because the view points into the parser's storage.
  std::string key_text(key);
  auto aggregate_values = ZV_TRY(convert_aggregate_values(key_text, aggregates));
  return GroupValue{std::move(key_text), std::move(aggregate_values), *rows};
}

}  // namespace zv::crdb
