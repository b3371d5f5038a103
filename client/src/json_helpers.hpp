#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/src/json/json_reader.hpp"

#include <nlohmann/json.hpp>

// Building blocks of the client's JSON writers, which keep the documented member order. Types are
// written through nlohmann's `to_json(OrderedJson&, const T&)` convention, so `OrderedJson(value)`
// writes any of them and containers of them.
namespace zv::client {

// Writers use the ordered form so that members come out in the documented order.
using OrderedJson = nlohmann::ordered_json;

// Writes a hash map keyed by text as an object with sorted keys, so that the same content
// always gives the same text; values are written with their `to_json`.
template <class Map>
OrderedJson write_sorted_map(const Map& map) {
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) {
    entries.push_back(&entry);
  }
  std::ranges::sort(entries, [](const auto* a, const auto* b) { return a->first < b->first; });
  OrderedJson out = OrderedJson::object();
  for (const auto* entry : entries) {
    out[entry->first] = OrderedJson(entry->second);
  }
  return out;
}

// Sets `key` when `value` is present; absent optional members are left out.
template <class T>
void set_if_present(OrderedJson& object, const char* key, const std::optional<T>& value) {
  if (value) {
    object[key] = *value;
  }
}

}  // namespace zv::client
