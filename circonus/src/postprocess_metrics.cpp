/*
 * Walks serialised metrics recursively, turning each scalar into a typed leaf stamped with the
 * report time and adding the tag suffix to the keys of object members that are not themselves
 * objects. It reads an ordered_json but builds a plain json, so the output's objects come out
 * sorted by key whatever order the input kept.
 */
#include "circonus/src/postprocess_metrics.hpp"

#include <string>

namespace zv::circonus {
namespace {

nlohmann::json typed_leaf(std::string_view type, nlohmann::json value, std::uint64_t timestamp) {
  return {{"_type", type}, {"_value", std::move(value)}, {"_ts", timestamp}};
}

// Unsigned is tested first because nlohmann also reports an unsigned value as an integer; this way
// a counter above the int64 range stays exact, and anything else is read as a double.
nlohmann::json number_of(const nlohmann::ordered_json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return value.get<double>();
}

}  // namespace

nlohmann::json postprocess_metrics(const nlohmann::ordered_json& value, std::uint64_t timestamp,
                                   std::string_view tags_suffix) {
  using Type = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case Type::boolean:
      return typed_leaf("I", value.get<bool>() ? 1 : 0, timestamp);
    case Type::number_integer:
    case Type::number_unsigned:
    case Type::number_float:
      return typed_leaf("n", number_of(value), timestamp);
    case Type::string:
      return typed_leaf("s", value.get<std::string>(), timestamp);
    case Type::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& element : value) {
        out.push_back(postprocess_metrics(element, timestamp, tags_suffix));
      }
      return out;
    }
    case Type::object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, member] : value.items()) {
        // Arrays and null members take the suffix too. With suffix "|ST[h]",
        // {"loop":{"handled":2}} keeps "loop" and renames "handled" to "handled|ST[h]".
        std::string out_key = member.is_object() ? key : key + std::string(tags_suffix);
        out[std::move(out_key)] = postprocess_metrics(member, timestamp, tags_suffix);
      }
      return out;
    }
    default:  // null, and binary, which serialised metrics never hold
      return nullptr;
  }
}

}  // namespace zv::circonus
