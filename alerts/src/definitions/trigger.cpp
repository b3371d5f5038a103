/*
 * Provides the text and JSON forms of triggers. Comparison operators map to and from their wire
 * text by position in comparison_operator_names, which makes the enum's order and the table's
 * order one rule. Triggers and aggregate identifiers are read from and written to JSON objects.
 * Reading stops at the first missing or mistyped member.
 */
#include "alerts/src/definitions/trigger.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace zanvil::alerts {

using zv::json::Json;
using zv::json::ObjectReader;
using zv::json::ReadResult;

std::string AggregateIdentifier::debug() const {
  // {:?} writes the column quoted and escaped, and the doubled braces print as literal braces.
  return fmt::format("AggregateIdentifier {{ column: {:?}, index: {} }}", column, index);
}

std::string_view wire_name(ComparisonOperator op) {
  // Indexes the name table by the enum's value, so the position of each name in the table must
  // match its enumerator.
  return comparison_operator_names[static_cast<std::size_t>(op)];
}

std::optional<ComparisonOperator> comparison_operator_from_str(std::string_view text) {
  // An exact, case-sensitive search whose position becomes the enum value. For example, a match at
  // position 2 gives the third enumerator.
  const auto it = std::ranges::find(comparison_operator_names, text);
  if (it == comparison_operator_names.end()) {
    return std::nullopt;
  }
  return static_cast<ComparisonOperator>(it - comparison_operator_names.begin());
}

ReadResult<AggregateIdentifier> read_aggregate_identifier(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct AggregateIdentifier"));
  auto column = ZV_TRY(object.required("column", zv::json::read_string));
  // Read as an unsigned 32-bit number, the same range trigger_from_stored accepts from the
  // database.
  const auto index = ZV_TRY(object.required("index", zv::json::read_u32));
  return AggregateIdentifier{std::move(column), index};
}

ReadResult<ComparisonOperator> read_comparison_operator(const Json& value) {
  // read_variant matches the text against the same table and yields its position, which is then
  // cast to the enum.
  return static_cast<ComparisonOperator>(
      ZV_TRY(zv::json::read_variant(value, comparison_operator_names)));
}

ReadResult<Trigger> read_trigger(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct Trigger"));
  Trigger trigger;
  trigger.aggregation = ZV_TRY(object.required("aggregation", read_aggregate_identifier));
  trigger.comparison_operator =
      ZV_TRY(object.required("comparison_operator", read_comparison_operator));
  trigger.warning_threshold = ZV_TRY(object.required("warning_threshold", zv::json::read_f64));
  trigger.critical_threshold = ZV_TRY(object.required("critical_threshold", zv::json::read_f64));
  return trigger;
}

nlohmann::ordered_json to_json(const AggregateIdentifier& aggregate) {
  // Written with column first and index second, the same members read_aggregate_identifier
  // requires.
  return {{"column", aggregate.column}, {"index", aggregate.index}};
}

nlohmann::ordered_json to_json(const Trigger& trigger) {
  return {
      {"aggregation", to_json(trigger.aggregation)},
      {"comparison_operator", wire_name(trigger.comparison_operator)},
      {"warning_threshold", trigger.warning_threshold},
      {"critical_threshold", trigger.critical_threshold},
  };
}

}  // namespace zanvil::alerts
