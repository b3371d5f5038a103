#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "crdb/src/request/elemental_value.hpp"
#include "utils/src/json/json_reader.hpp"

#include <nlohmann/json.hpp>

namespace zv::crdb {

// FilterOp: the comparison of a filter; the query server gives the operators their meaning.
enum class FilterOp : std::uint8_t {
  Equal,
  NotEqual,
  IsSet,
  IsNotSet,
  RegularExpression,
  InverseRegularExpression,
  Contains,
  NotContains,
  AtLeast,
  GreaterThan,
  AtMost,
  LessThan,
};

inline constexpr std::array<std::string_view, 12> filter_op_names = {"equal",
                                                                     "not-equal",
                                                                     "is-set",
                                                                     "is-not-set",
                                                                     "regular-expression",
                                                                     "inverse-regular-expression",
                                                                     "contains",
                                                                     "not-contains",
                                                                     "at-least",
                                                                     "greater-than",
                                                                     "at-most",
                                                                     "less-than"};

std::string_view wire_name(FilterOp op);

// Filter: one condition on one column. Every operator takes a value, also IsSet and IsNotSet.
struct Filter {
  FilterOp op;
  ElementalValue val;
  bool operator==(const Filter&) const = default;
};

// Reads `[op, val]` or `{"op": ..., "val": ...}`.
json::ReadResult<Filter> read_filter(const json::Json& value);

// Writes the compact form `[op, val]`.
nlohmann::ordered_json to_json(const Filter& filter);

}  // namespace zv::crdb
