#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "alerts/src/definitions/trigger.hpp"
#include "crdb/src/aggregation_response/aggregation_response.hpp"
#include "utils/src/error.hpp"

#include <nlohmann/json.hpp>

// Trigger evaluation: the level of every trigger in every group of a query answer, the counts
// and the most important groups as examples. Pure computation.
namespace zanvil::alerts {

// TriggerLevel: how far a value crossed a trigger's thresholds, ordered by severity.
enum class TriggerLevel : std::uint8_t { Untriggered, Warning, Critical };

// "Untriggered", "Warning" or "Critical".
std::string_view level_name(TriggerLevel level);

// EvaluatedTrigger: one trigger applied to one group's value.
struct EvaluatedTrigger {
  Trigger trigger;
  double value = 0;
  TriggerLevel level = TriggerLevel::Untriggered;
  bool operator==(const EvaluatedTrigger&) const = default;
};

// EvaluatedGroup: the results of every trigger of an alert, in trigger order, for one group.
struct EvaluatedGroup {
  std::string key;
  std::vector<EvaluatedTrigger> triggers;
  bool operator==(const EvaluatedGroup&) const = default;
};

// Totals: counts over an evaluation. A group counts once per level it reaches; triggers count
// (group, trigger) pairs.
struct Totals {
  std::size_t groups = 0;
  std::uint32_t warning_groups = 0;
  std::uint32_t critical_groups = 0;
  std::uint32_t warning_triggers = 0;
  std::uint32_t critical_triggers = 0;

  Totals& operator+=(const Totals& other);
  bool operator==(const Totals&) const = default;
};

// EvaluatedAlert: at most `max_example_groups` of the most triggered groups, and the totals of
// all groups.
struct EvaluatedAlert {
  std::vector<EvaluatedGroup> example_groups;
  Totals totals;
  bool operator==(const EvaluatedAlert&) const = default;
};

inline constexpr std::size_t max_example_groups = 5;

// AlertEvaluationError: why the answer cannot be evaluated against the triggers.
struct AlertEvaluationError {
  // AggregateNotFound: no column description of the answer matches the trigger's aggregate.
  struct AggregateNotFound {
    AggregateIdentifier aggregate;
  };
  // CRDBResponseError: the answer contradicts itself.
  struct CRDBResponseError {
    std::string reason;
  };

  std::variant<AggregateNotFound, CRDBResponseError> cause;

  std::string message() const;
};

// AggregateIndexMap: the position of each aggregate in a group's values.
using AggregateIndexMap = std::unordered_map<AggregateIdentifier, std::size_t>;

// The k-th description of column n (k from 0) maps {n, k} to its position.
AggregateIndexMap aggregate_index_map(std::span<const zv::crdb::ColumnDescription> columns_desc);

// The level of `value` under one trigger; the critical and warning comparisons are independent,
// and any comparison with NaN fails.
TriggerLevel trigger_level(const Trigger& trigger, double value);

zv::Result<EvaluatedGroup> evaluate_triggers(const zv::crdb::GroupValue& group,
                                             std::span<const Trigger> triggers,
                                             const AggregateIndexMap& index_map);

// The level counts of one group; `groups` is left 0 for the caller to set.
Totals group_totals(const EvaluatedGroup& group);

// Evaluates every group of `response`; the first failing group ends the evaluation.
zv::Result<EvaluatedAlert> evaluate_alert_from_crdb(const zv::crdb::AggregationResponse& response,
                                                    std::span<const Trigger> triggers);

// `{"key":…,"triggers":[{"trigger":…,"value":…,"level":…}]}`; a non-finite value is null.
nlohmann::ordered_json to_json(const EvaluatedGroup& group);
// The stored form of the example groups: a JSON array, "[]" when there are none.
std::string example_groups_json(std::span<const EvaluatedGroup> groups);

}  // namespace zanvil::alerts
