#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zanvil::alerts::store {

// EvaluationOutcome: what one evaluation found, without its query and example groups: when it
// ran, its error (absent on success) and its four counts.
struct EvaluationOutcome {
  double evaluated_at = 0;
  std::optional<std::string> error;
  std::int64_t critical_trigger_count = 0;
  std::int64_t critical_group_count = 0;
  std::int64_t warning_trigger_count = 0;
  std::int64_t warning_group_count = 0;

  bool operator==(const EvaluationOutcome&) const = default;
};

// AlertStatus: an alert as an overview of a project shows it: its name and state, the outcome
// of its latest evaluation (absent when it was never evaluated) and, for each bucket asked
// for, the outcome of its most important evaluation that ended in the bucket (absent when none
// did).
struct AlertStatus {
  std::string id;
  std::string name;
  bool enabled = false;
  double mute_until = 0;
  bool firing = false;
  std::optional<EvaluationOutcome> latest_evaluation;
  std::vector<std::optional<EvaluationOutcome>> buckets;

  bool operator==(const AlertStatus&) const = default;
};

}  // namespace zanvil::alerts::store
