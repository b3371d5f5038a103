/*
 * Reads and writes the aggregation request. `read_request` fills each member from an object
 * reader, with empty defaults for absent collections. `to_json_string` builds an ordered JSON
 * object, leaves out empty and absent members, writes hash-map keys in sorted order through
 * `sorted_entries`, and dumps the text, turning serialisation exceptions into failures.
 */
#include "crdb/src/request/request.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "utils/src/json/json_reader.hpp"

#include <fmt/format.h>

namespace zv::crdb {
namespace {

using json::Json;
using nlohmann::ordered_json;

json::ReadResult<ResourceLimits> read_resource_limits(const Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct ResourceLimits"));
  // `timeout_ms` is required; a value that is not an unsigned integer fails in `read_u64`.
  const auto timeout_ms = ZV_TRY(object.required("timeout_ms", json::read_u64));
  return ResourceLimits{.timeout_ms = timeout_ms};
}

json::ReadResult<RequestPriority> read_priority(const Json& value) {
  // `read_variant` yields the position in `request_priority_names`, which follows the enumerator
  // order, so the cast gives the matching priority.
  return static_cast<RequestPriority>(ZV_TRY(json::read_variant(value, request_priority_names)));
}

// The entries of a hash map in key order, so that the same request is always the same text.
template <class Map>
std::vector<const typename Map::value_type*> sorted_entries(const Map& map) {
  // Pointers avoid copying the mapped vectors; they stay valid only while the map is unchanged.
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) {
    entries.push_back(&entry);
  }
  // Entries are sorted by key. Map keys are unique, so the order is fully determined.
  std::ranges::sort(entries, {},
                    [](const auto* entry) -> const std::string& { return entry->first; });
  return entries;
}

ordered_json filter_json(const std::vector<FilterGroup>& groups) {
  auto out = ordered_json::array();
  for (const FilterGroup& group : groups) {
    auto columns = ordered_json::object();
    for (const auto* entry : sorted_entries(group)) {
      // The assignment creates the key and returns the new array; a column with no filters is
      // written as `[]`.
      auto& filters = columns[entry->first] = ordered_json::array();
      for (const Filter& filter : entry->second) {
        filters.push_back(to_json(filter));
      }
    }
    out.push_back(std::move(columns));
  }
  return out;
}

Result<ordered_json> fold_json(const std::unordered_map<std::string, std::vector<Fold>>& folds) {
  auto out = ordered_json::object();
  for (const auto* entry : sorted_entries(folds)) {
    auto& column = out[entry->first] = ordered_json::array();
    for (const Fold& fold : entry->second) {
      // The first fold that cannot be written aborts the whole map.
      column.push_back(ZV_TRY(fold.to_json()));
    }
  }
  return out;
}

// Strings built by callers may hold bytes that are not UTF-8, which JSON cannot carry.
Result<std::string> dump(const ordered_json& document) {
  // nlohmann's `dump` throws on strings that are not valid UTF-8 under its default error handling;
  // that exception becomes a failed Result here.
  try {
    return document.dump();
  } catch (const std::exception& e) {
    return fail(fmt::format("cannot write the request as JSON: {}", e.what()));
  }
}

}  // namespace

std::string_view wire_name(RequestPriority priority) {
  return request_priority_names[static_cast<std::size_t>(priority)];
}

json::ReadResult<Request> read_request(const Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct Request"));
  // A single string-array reader serves both `group` and `select`.
  const auto strings = json::array_of(json::read_string);
  Request request;
  // The empty default makes an absent member read the same as an empty collection, which
  // `to_json_string` leaves out.
  request.filter = ZV_TRY(
      object.get_or("filter", json::array_of(json::map_of(json::array_of(read_filter))), {}));
  request.fold = ZV_TRY(object.get_or("fold", json::map_of(json::array_of(read_fold)), {}));
  request.group = ZV_TRY(object.get_or("group", strings, {}));
  request.virtual_columns =
      ZV_TRY(object.get_or("virtual_columns", json::array_of(read_virtual_column), {}));
  request.select = ZV_TRY(object.get_or("select", strings, {}));
  // `having` is kept as any JSON value and not interpreted.
  request.having = ZV_TRY(object.optional("having", json::read_any));
  request.resource_limits = ZV_TRY(object.optional("resource_limits", read_resource_limits));
  request.priority = ZV_TRY(object.optional("priority", read_priority));
  return request;
}

Result<Request> Request::from_json_str(std::string_view text) {
  // The whole text must be one JSON document; the reader reports failures with their member path.
  return json::read_document(text, read_request);
}

Result<std::string> Request::to_json_string() const {
  auto out = ordered_json::object();
  // Empty members are left out, and reading them back yields the same empty defaults, so a request
  // round-trips.
  if (!filter.empty()) {
    out["filter"] = filter_json(filter);
  }
  if (!fold.empty()) {
    out["fold"] = ZV_TRY(fold_json(fold));
  }
  if (!group.empty()) {
    out["group"] = group;
  }
  if (!virtual_columns.empty()) {
    auto& columns = out["virtual_columns"] = ordered_json::array();
    for (const VirtualColumn& column : virtual_columns) {
      columns.push_back(to_json(column));
    }
  }
  if (!select.empty()) {
    out["select"] = select;
  }
  if (having) {
    // Object keys inside `having` come out in `nlohmann::json`'s sorted order, not the order they
    // were read in.
    out["having"] = ordered_json(*having);
  }
  if (resource_limits) {
    out["resource_limits"] = {{"timeout_ms", resource_limits->timeout_ms}};
  }
  if (priority) {
    out["priority"] = wire_name(*priority);
  }
  // Serialisation happens last, once every member is built, so a fold failure or a UTF-8 failure
  // returns no text.
  return dump(out);
}

}  // namespace zv::crdb
