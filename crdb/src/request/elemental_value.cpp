/*
 * Reads an ElementalValue from the shared reader's JSON and writes it back as a JSON string or
 * number.
 */
#include "crdb/src/request/elemental_value.hpp"

namespace zv::crdb {

json::ReadResult<ElementalValue> read_elemental_value(const json::Json& value) {
  if (value.is_string()) {
    return ElementalValue(value.get<std::string>());
  }
  // Negative integers and floats fail this test, so they fall through to the error below.
  if (value.is_number_unsigned()) {
    return ElementalValue(value.get<std::uint64_t>());
  }
  return std::unexpected(
      json::ReadError("data did not match any variant of untagged enum ElementalValue"));
}

nlohmann::ordered_json to_json(const ElementalValue& value) {
  // Text becomes a JSON string and an integer becomes a JSON number.
  return std::visit([](const auto& v) { return nlohmann::ordered_json(v); }, value);
}

}  // namespace zv::crdb
