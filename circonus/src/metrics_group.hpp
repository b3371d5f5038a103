#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <ranges>
#include <string>
#include <string_view>

#include "circonus/src/u64_metric.hpp"

#include <nlohmann/json.hpp>

// A metrics group is a plain struct whose members are all U64Metric counters. It lists its
// counters once, in declaration order, in a static `fields()` table; that table is what the
// group serialises as (a JSON object, keys in table order) and it is checked at compile time
// against the struct, so a counter added without a table row does not build.
//
//   // my_loop_metrics.hpp
//   struct MyLoopMetrics {
//     circonus::U64Metric scheduled_batches;
//     circonus::U64Metric failed_batches;
//
//     static constexpr auto fields() {
//       using Field = circonus::MetricField<MyLoopMetrics>;
//       return std::array{
//           Field{"scheduled_batches", &MyLoopMetrics::scheduled_batches},
//           Field{"failed_batches", &MyLoopMetrics::failed_batches},
//       };
//     }
//   };
//   MyLoopMetrics& my_loop_metrics();  // the process-wide counters
//
//   // my_loop_metrics.cpp: the storage, its registration and its accessor in one file (see
//   // registered_metric.hpp for why they must share a translation unit).
//   namespace {
//   constinit MyLoopMetrics metrics;
//   const circonus::MetricsRegistrar registrar("my_loop", metrics);
//   }  // namespace
//   MyLoopMetrics& my_loop_metrics() { return metrics; }
//
//   // anywhere
//   my_loop_metrics().scheduled_batches.increment();
namespace zv::circonus {

// MetricField: one row of a group's field table: the JSON key and the counter it reads.
template <class Group>
struct MetricField {
  std::string_view name;
  U64Metric Group::*member;
};

// MetricsGroup: a type with a static constexpr `fields()` table of MetricField rows.
template <class Group>
concept MetricsGroup = requires {
  { Group::fields() } -> std::ranges::random_access_range;
  requires std::same_as<std::ranges::range_value_t<decltype(Group::fields())>, MetricField<Group>>;
};

namespace detail {

// True when the table names every member exactly once, in declaration order, under distinct
// non-empty names. Members of one object compare by address in declaration order, which a
// constant expression may rely on.
template <MetricsGroup Group>
consteval bool fields_match_declaration() {
  constexpr auto fields = Group::fields();
  const std::size_t expected_size = std::max<std::size_t>(1, fields.size() * sizeof(U64Metric));
  if (sizeof(Group) != expected_size) {
    return false;
  }
  Group group{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name.empty()) {
      return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (fields[j].name == fields[i].name) {
        return false;
      }
    }
    if (i > 0 && !(&(group.*fields[i - 1].member) < &(group.*fields[i].member))) {
      return false;
    }
  }
  return true;
}

}  // namespace detail

// Serialises a group as a JSON object: one member per field, in declaration order, each
// counter read with one atomic load.
template <MetricsGroup Group>
nlohmann::ordered_json serialize_group(const Group& group) {
  static_assert(detail::fields_match_declaration<Group>(),
                "fields() must list every U64Metric of the group once, in declaration order");
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const MetricField<Group>& field : Group::fields()) {
    object[std::string(field.name)] = (group.*field.member).get();
  }
  return object;
}

}  // namespace zv::circonus
