#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "crdb/src/request/filter.hpp"
#include "crdb/src/request/fold.hpp"
#include "crdb/src/request/virtual_column.hpp"
#include "utils/src/error.hpp"

#include <nlohmann/json.hpp>

namespace zv::crdb {

// ResourceLimits: execution limits the query server applies to one query.
struct ResourceLimits {
  std::uint64_t timeout_ms = 0;
  bool operator==(const ResourceLimits&) const = default;
};

// RequestPriority: the query server's scheduling class for a query.
enum class RequestPriority : std::uint8_t { Batch, Default };

inline constexpr std::array<std::string_view, 2> request_priority_names = {"batch", "default"};

std::string_view wire_name(RequestPriority priority);

// FilterGroup: the conditions of one filter group, by column name.
using FilterGroup = std::unordered_map<std::string, std::vector<Filter>>;

// Request: the aggregation query sent to the query server. It is also the form in which alert
// definitions store their query, so reading and writing agree member by member; members are
// plain values that callers change directly (the evaluation adds its time window).
struct Request {
  std::vector<FilterGroup> filter;
  std::unordered_map<std::string, std::vector<Fold>> fold;
  std::vector<std::string> group;
  std::vector<VirtualColumn> virtual_columns;
  std::vector<std::string> select;
  std::optional<nlohmann::json> having;  // passed through to the query server unchanged
  std::optional<ResourceLimits> resource_limits;
  std::optional<RequestPriority> priority;

  // Reads exactly one JSON value; a null `having`, `resource_limits` or `priority` is absent,
  // unknown keys are ignored, errors carry the path of the offending member.
  static Result<Request> from_json_str(std::string_view text);

  // The compact wire text: members in declaration order, empty and absent ones left out, map
  // keys sorted. Fails when a bin fold's parameters do not form a prefix, or when text set by a
  // caller is not UTF-8 (what is read is always UTF-8).
  Result<std::string> to_json_string() const;

  bool operator==(const Request&) const = default;
};

json::ReadResult<Request> read_request(const json::Json& value);

}  // namespace zv::crdb
