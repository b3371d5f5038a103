#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "service/src/config/config.hpp"
#include "utils/src/error.hpp"
#include "utils/src/json/json_reader.hpp"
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

  // The first rule this configuration breaks, as an error; the scheduler refuses to run it.
  zv::Result<void> validate() const;
};

// EvaluationConfig: the evaluation section; only the scheduler is configurable.
struct EvaluationConfig {
  AlertSchedulerConfig scheduler;
};

// AlertsConfig: the alerting service's whole configuration file: the framework's keys at the
// top level beside "retention", "notification" and "evaluation". `{}` is complete.
struct AlertsConfig {
  zv::service::Config service_config;
  RetentionConfig retention;
  std::optional<NotificationConfig> notification;
  EvaluationConfig evaluation;

  static zv::json::ReadResult<AlertsConfig> read(const zv::json::Json& value);
  // The checks of the alerting sections that reading cannot make: the notification links and
  // the scheduler's rules. Start-up stops on the first failure.
  zv::Result<void> validate() const;
  std::string debug() const;
};

// The base of the links in notifications for a universe: "https://" + universe + suffix + "/".
zv::Result<zv::utils::Url> construct_suffixed_notification_url(std::string_view universe,
                                                               std::string_view suffix);

// Checks that the notification block, when it sets a domain suffix, yields valid links.
zv::Result<void> validate_notification_config(
    const std::optional<NotificationConfig>& notification);

}  // namespace zanvil::alerts
