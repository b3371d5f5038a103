#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "utils/src/json/json_reader.hpp"

#include <nlohmann/json.hpp>

namespace zanvil::alerts {

// AggregateIdentifier names one aggregate of each result group: the aggregated column and the
// position of the aggregate among that column's aggregates in the answer, counted from 0.
struct AggregateIdentifier {
  std::string column;
  std::uint32_t index = 0;

  // `AggregateIdentifier { column: "name", index: 0 }`, as error messages show it.
  std::string debug() const;
  bool operator==(const AggregateIdentifier&) const = default;
};

// ComparisonOperator: "ge" triggers at or above a threshold, "le" at or below it.
enum class ComparisonOperator : std::uint8_t { Le, Ge };

inline constexpr std::array<std::string_view, 2> comparison_operator_names = {"le", "ge"};

// "le" or "ge": the JSON text and the stored text.
std::string_view wire_name(ComparisonOperator op);
std::optional<ComparisonOperator> comparison_operator_from_str(std::string_view text);

// Trigger: a warning and a critical threshold on one aggregate of every result group.
struct Trigger {
  AggregateIdentifier aggregation;
  ComparisonOperator comparison_operator = ComparisonOperator::Ge;
  double warning_threshold = 0;
  double critical_threshold = 0;
  bool operator==(const Trigger&) const = default;
};

// Readers: every key required, unknown keys ignored.
zv::json::ReadResult<AggregateIdentifier> read_aggregate_identifier(const zv::json::Json& value);
zv::json::ReadResult<ComparisonOperator> read_comparison_operator(const zv::json::Json& value);
zv::json::ReadResult<Trigger> read_trigger(const zv::json::Json& value);

// Writers with the members in the order `aggregation` (`column`, `index`),
// `comparison_operator`, `warning_threshold`, `critical_threshold`.
nlohmann::ordered_json to_json(const AggregateIdentifier& aggregate);
nlohmann::ordered_json to_json(const Trigger& trigger);

}  // namespace zanvil::alerts

template <>
struct std::hash<zanvil::alerts::AggregateIdentifier> {
  std::size_t operator()(const zanvil::alerts::AggregateIdentifier& id) const noexcept {
    return std::hash<std::string>()(id.column) * 31 + id.index;
  }
};
