#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "utils/src/json/json_reader.hpp"

#include <nlohmann/json.hpp>

namespace zv::crdb {

// ElementalValue: one element of a filter value or a fold array; either text (`Str`) or an
// unsigned integer (`Int`), told apart on the wire by the JSON type alone.
using ElementalValue = std::variant<std::string, std::uint64_t>;

// A JSON string becomes text, a JSON integer in 0..2^64-1 an integer; anything else is an error.
json::ReadResult<ElementalValue> read_elemental_value(const json::Json& value);

nlohmann::ordered_json to_json(const ElementalValue& value);

}  // namespace zv::crdb
