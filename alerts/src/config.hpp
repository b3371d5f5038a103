#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "utils/src/time_helpers.hpp"

namespace zanvil::alerts {

using zv::utils::Duration;

// RetentionConfig: how long evaluations are kept and how the retention loop paces itself.
struct RetentionConfig {
  bool enabled = true;
  Duration alert_evaluations = std::chrono::days(30);
  std::uint32_t iteration_limit = 5000;
  Duration loop_interval = std::chrono::seconds(10);
  Duration loop_interval_jitter = std::chrono::seconds(5);
};

// NotificationConfig: how the links in notifications are built.
struct NotificationConfig {
  std::optional<std::string> universe_domain_suffix_override;
};

// AlertSchedulerConfig: how many alerts are handed out per batch and how evaluation backs off.
struct AlertSchedulerConfig {
  std::size_t high_watermark = 100;
  std::size_t max_scheduled = 200;
  Duration max_evaluation_interval = std::chrono::seconds(3600);
  std::int32_t max_linear_backoff_iters = 100;
  double jitter_multiplier = 1.0;
};

// EvaluationConfig: the evaluation section; only the scheduler is configurable.
struct EvaluationConfig {
  AlertSchedulerConfig scheduler;
};

}  // namespace zanvil::alerts
