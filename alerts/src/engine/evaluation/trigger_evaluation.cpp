/*
 * Applies an alert's triggers to every group of an aggregation answer. evaluate_alert_from_crdb
 * builds the aggregate positions once from the column descriptions. For each group,
 * evaluate_triggers reads every trigger's value and trigger_level grades it; group_totals then
 * counts the levels, the counts are summed, and keep_if_example keeps a sorted, bounded list of
 * examples. to_json and example_groups_json produce the stored JSON of those examples. The first
 * failing group ends the evaluation, and the totals gathered so far are dropped.
 */
#include "alerts/src/engine/evaluation/trigger_evaluation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>
#include <utility>

namespace zanvil::alerts {
namespace {

using zv::crdb::AggregationResponse;
using zv::crdb::ColumnDescription;
using zv::crdb::GroupValue;

// Indexed by the enum's value, so this order must match TriggerLevel: Untriggered 0, Warning 1,
// Critical 2.
constexpr std::array<std::string_view, 3> level_names = {"Untriggered", "Warning", "Critical"};

// RankedGroup: an evaluated group with what orders the examples: more critical triggers
// first, then more warning triggers, then keys in byte order, then answer order.
struct RankedGroup {
  Totals counts;
  std::size_t position;
  EvaluatedGroup group;
};

// The counts are swapped between the two sides so that larger counts sort first, while keys and
// positions compare ascending. Example: if a has 2 critical triggers and b has 1, the left side
// (1, …) is less than (2, …), so a ranks first.
bool ranks_before(const RankedGroup& a, const RankedGroup& b) {
  return std::tie(b.counts.critical_triggers, b.counts.warning_triggers, a.group.key, a.position) <
         std::tie(a.counts.critical_triggers, a.counts.warning_triggers, b.group.key, b.position);
}

// Keeps the best `max_example_groups` groups seen so far, in order; the rest are dropped at once
// so that a large answer is not held twice.
void keep_if_example(std::vector<RankedGroup>& best, RankedGroup candidate) {
  // A full list rejects a candidate that does not rank strictly ahead of its last entry. A later
  // group with the same counts and key loses on position.
  if (best.size() == max_example_groups && !ranks_before(candidate, best.back())) {
    return;
  }
  // upper_bound keeps the list sorted under ranks_before; positions are unique, so no two
  // candidates ever rank equal.
  const auto place = std::upper_bound(best.begin(), best.end(), candidate, ranks_before);
  best.insert(place, std::move(candidate));
  // An insert leaves the list at most one over the limit, so one pop_back brings it back to
  // max_example_groups.
  if (best.size() > max_example_groups) {
    best.pop_back();
  }
}

}  // namespace

std::string_view level_name(TriggerLevel level) {
  // Only the three enum values have entries in the table.
  return level_names[static_cast<std::size_t>(level)];
}

Totals& Totals::operator+=(const Totals& other) {
  groups += other.groups;
  warning_groups += other.warning_groups;
  critical_groups += other.critical_groups;
  warning_triggers += other.warning_triggers;
  critical_triggers += other.critical_triggers;
  return *this;
}

std::string AlertEvaluationError::message() const {
  return std::visit(
      [](const auto& c) -> std::string {
        // The AggregateNotFound branch names the aggregate; every other alternative, which today
        // is only CRDBResponseError, takes the invalid-form text.
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, AggregateNotFound>) {
          return "Aggregate " + c.aggregate.debug() + " not found";
        } else {
          return "CRDB response was of an invalid form: " + c.reason;
        }
      },
      cause);
}

AggregateIndexMap aggregate_index_map(std::span<const ColumnDescription> columns_desc) {
  AggregateIndexMap positions;
  // Counts how often each name has appeared so far; the string_view keys point into columns_desc,
  // which outlives the loop. Example: the names [count, sum, count] give {count,0}→0, {sum,0}→1
  // and {count,1}→2.
  std::unordered_map<std::string_view, std::uint32_t> seen;
  for (std::size_t position = 0; position < columns_desc.size(); ++position) {
    const std::string& column = columns_desc[position].name;
    positions.emplace(AggregateIdentifier{column, seen[column]++}, position);
  }
  return positions;
}

TriggerLevel trigger_level(const Trigger& trigger, double value) {
  // With Ge a value reaches a threshold at or above it; with any other operator it reaches one at
  // or below it.
  const auto reaches = [&](double threshold) {
    return trigger.comparison_operator == ComparisonOperator::Ge ? value >= threshold
                                                                 : value <= threshold;
  };
  // Critical is checked first. Under Ge with warning 10 and critical 20, the value 25 is Critical,
  // 15 is Warning and 5 is Untriggered.
  if (reaches(trigger.critical_threshold)) {
    return TriggerLevel::Critical;
  }
  if (reaches(trigger.warning_threshold)) {
    return TriggerLevel::Warning;
  }
  return TriggerLevel::Untriggered;
}

zv::Result<EvaluatedGroup> evaluate_triggers(const GroupValue& group,
                                             std::span<const Trigger> triggers,
                                             const AggregateIndexMap& index_map) {
  EvaluatedGroup out{.key = group.key, .triggers = {}};
  out.triggers.reserve(triggers.size());
  for (const Trigger& trigger : triggers) {
    const auto position = index_map.find(trigger.aggregation);
    // One trigger whose aggregate is absent from the answer fails the whole evaluation.
    if (position == index_map.end()) {
      return zv::fail(
          AlertEvaluationError{AlertEvaluationError::AggregateNotFound{trigger.aggregation}});
    }
    // Guards a position past the group's values, for example three column descriptions but only
    // two values.
    if (position->second >= group.aggregate_values.size()) {
      // "less values" is the documented wording of this error; kept as it is.
      return zv::fail(AlertEvaluationError{AlertEvaluationError::CRDBResponseError{
          "CRDB query has less values than column descriptions"}});
    }
    // A value that cannot be read as a double returns the conversion's error from this function.
    const double value = ZV_TRY(zv::crdb::to_f64(group.aggregate_values[position->second]));
    out.triggers.push_back({trigger, value, trigger_level(trigger, value)});
  }
  return out;
}

Totals group_totals(const EvaluatedGroup& group) {
  Totals totals;
  for (const EvaluatedTrigger& evaluated : group.triggers) {
    totals.warning_triggers += evaluated.level == TriggerLevel::Warning ? 1 : 0;
    totals.critical_triggers += evaluated.level == TriggerLevel::Critical ? 1 : 0;
  }
  totals.warning_groups = totals.warning_triggers > 0 ? 1 : 0;
  totals.critical_groups = totals.critical_triggers > 0 ? 1 : 0;
  return totals;
}

zv::Result<EvaluatedAlert> evaluate_alert_from_crdb(const AggregationResponse& response,
                                                    std::span<const Trigger> triggers) {
  // An empty answer gives zero totals and no examples without building the index map.
  if (response.values.empty()) {
    return EvaluatedAlert{};
  }
  const AggregateIndexMap index_map = aggregate_index_map(response.columns_desc);
  // `groups` is the answer's group count; group_totals leaves it 0, so the sums below never change
  // it.
  Totals totals{.groups = response.values.size()};
  std::vector<RankedGroup> best;
  for (std::size_t position = 0; position < response.values.size(); ++position) {
    auto group = ZV_TRY(evaluate_triggers(response.values[position], triggers, index_map));
    const Totals counts = group_totals(group);
    totals += counts;
    // The group is moved into the candidate, and a rejected candidate is freed at once.
    keep_if_example(best, RankedGroup{counts, position, std::move(group)});
  }
  EvaluatedAlert out{.example_groups = {}, .totals = totals};
  for (RankedGroup& ranked : best) {
    out.example_groups.push_back(std::move(ranked.group));
  }
  return out;
}

nlohmann::ordered_json to_json(const EvaluatedGroup& group) {
  auto triggers = nlohmann::ordered_json::array();
  for (const EvaluatedTrigger& evaluated : group.triggers) {
    triggers.push_back({
        {"trigger", to_json(evaluated.trigger)},
        {"value", std::isfinite(evaluated.value) ? nlohmann::ordered_json(evaluated.value)
                                                 : nlohmann::ordered_json(nullptr)},
        {"level", level_name(evaluated.level)},
    });
  }
  // ordered_json keeps the insertion order, so "key" always comes before "triggers".
  return {{"key", group.key}, {"triggers", std::move(triggers)}};
}

std::string example_groups_json(std::span<const EvaluatedGroup> groups) {
  auto out = nlohmann::ordered_json::array();
  for (const EvaluatedGroup& group : groups) {
    out.push_back(to_json(group));
  }
  // Keys come from the query server; a byte that is not UTF-8 must not stop the recording.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zanvil::alerts
