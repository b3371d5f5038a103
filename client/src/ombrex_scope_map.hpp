#pragma once

#include <algorithm>
#include <expected>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/src/json_helpers.hpp"
#include "client/src/ombrex_scope.hpp"
#include "utils/src/json/json_reader.hpp"

// Hash maps keyed by scope, written as JSON objects keyed by the scope's text form.
namespace zv::client {

// OmbrexScopeMap: per-project values, keyed by scope.
template <class V>
using OmbrexScopeMap = std::unordered_map<OmbrexScope, V>;

// Writes the map as {"universe/project": value, ...}, keys sorted, values with their
// `to_json`.
template <class V>
OrderedJson serialize_ombrexd_scope_map(const OmbrexScopeMap<V>& map) {
  std::vector<std::pair<std::string, const V*>> entries;
  entries.reserve(map.size());
  for (const auto& [scope, value] : map) {
    entries.emplace_back(scope.to_string(), &value);
  }
  std::ranges::sort(entries, {}, &std::pair<std::string, const V*>::first);
  OrderedJson out = OrderedJson::object();
  for (const auto& [key, value] : entries) {
    out[key] = OrderedJson(*value);
  }
  return out;
}

// Reads an object keyed by scope text with `read_value`; the first key that is not a scope
// fails the whole read with the scope's own message.
template <class F>
json::ReadResult<OmbrexScopeMap<json::read_type_t<F>>> deserialize_ombrexd_scope_map(
    const json::Json& value, F&& read_value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value));
  OmbrexScopeMap<json::read_type_t<F>> out;
  out.reserve(object.members().size());
  for (const auto& [key, member] : object.members()) {
    auto scope = OmbrexScope::try_from(key);
    if (!scope) {
      return std::unexpected(json::ReadError(scope.error().message()));
    }
    auto item = read_value(member);
    if (!item) {
      return std::unexpected(std::move(item).error().within_key(key));
    }
    out.emplace(std::move(*scope), std::move(*item));
  }
  return out;
}

}  // namespace zv::client
