#pragma once

#include <string>

#include "alerts/src/store/alert_evaluation.hpp"

namespace zanvil::alerts::store {

// DeliveryContext: what the store says about one delivery: where the target lives, the
// workflow it is delivered through, and the evaluation and alert that caused it.
struct DeliveryContext {
  std::string universe;
  std::string project;
  std::string workflow_name;
  AlertEvaluation evaluation;
  std::string alert_name;
};

}  // namespace zanvil::alerts::store
