#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zv::circonus {

// Reshapes serialised metrics into the trap's JSON form: every leaf becomes
// {"_type", "_value", "_ts"} ("I" for booleans as 0/1, "n" for numbers, "s" for strings),
// null stays null, arrays keep their order, and an object member's key gains `tags_suffix`
// unless its value is itself an object. Output objects are ordered by key.
nlohmann::json postprocess_metrics(const nlohmann::ordered_json& value, std::uint64_t timestamp,
                                   std::string_view tags_suffix);

}  // namespace zv::circonus
