#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <ranges>
#include <string>
#include <string_view>
#include <variant>

#include "circonus/src/gauge_metric.hpp"
#include "circonus/src/u64_metric.hpp"
#include "utils/src/time_helpers.hpp"

#include <nlohmann/json.hpp>

// A metrics group is a plain struct whose members are all metrics: U64Metric counters, then
// optionally gauges (GaugeMetric, SinceGauge). It lists them once, in declaration order, in a
// static `fields()` table; that table is what the group serialises as (a JSON object, keys in
// table order: counters as unsigned integers, gauges as floats or null) and it is checked at
// compile time against the struct, so a metric added without a table row does not build.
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

// Every metric kind is one atomic word, which lets the compile-time check below tell from the
// group's size that every member is listed.
static_assert(sizeof(U64Metric) == 8 && sizeof(GaugeMetric) == 8 && sizeof(SinceGauge) == 8);

// MetricField: one row of a group's field table: the JSON key and the metric it reads.
template <class Group>
struct MetricField {
  using Member = std::variant<U64Metric Group::*, GaugeMetric Group::*, SinceGauge Group::*>;

  constexpr MetricField(std::string_view field_name, U64Metric Group::*counter)
      : name(field_name), member(counter) {}
  constexpr MetricField(std::string_view field_name, GaugeMetric Group::*gauge)
      : name(field_name), member(gauge) {}
  constexpr MetricField(std::string_view field_name, SinceGauge Group::*gauge)
      : name(field_name), member(gauge) {}

  std::string_view name;
  Member member;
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
  const auto address = [](const Group& group, const MetricField<Group>& field) {
    return std::visit([&](auto member) -> const void* { return &(group.*member); }, field.member);
  };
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
    if (i > 0 && !(address(group, fields[i - 1]) < address(group, fields[i]))) {
      return false;
    }
  }
  return true;
}

// The JSON value of one metric: a counter as an unsigned integer, a gauge as a float, a
// SinceGauge as its seconds since the last mark on the wall clock (null before the first).
inline nlohmann::ordered_json metric_value(const U64Metric& counter) {
  return counter.get();
}
inline nlohmann::ordered_json metric_value(const GaugeMetric& gauge) {
  return gauge.get();
}
inline nlohmann::ordered_json metric_value(const SinceGauge& gauge) {
  const auto seconds = gauge.seconds_since(utils::get_time());
  return seconds ? nlohmann::ordered_json(*seconds) : nlohmann::ordered_json(nullptr);
}

}  // namespace detail

// Serialises a group as a JSON object: one member per field, in declaration order, each
// metric read with one atomic load.
template <MetricsGroup Group>
nlohmann::ordered_json serialize_group(const Group& group) {
  static_assert(detail::fields_match_declaration<Group>(),
                "fields() must list every U64Metric of the group once, in declaration order");
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const MetricField<Group>& field : Group::fields()) {
    object[std::string(field.name)] =
        std::visit([&](auto member) { return detail::metric_value(group.*member); }, field.member);
  }
  return object;
}

}  // namespace zv::circonus
