/*
 * Reads the alerts service's configuration from JSON, validates it, and renders it as debug text.
 * AlertsConfig::read reads the shared service settings from the same object and then each alerts
 * section; absent sections and members keep the defaults of a default-constructed config.
 * Validation is separate from reading and covers only the notification block and the scheduler
 * limits. construct_suffixed_notification_url builds a universe's notification base URL from a
 * domain suffix, and validate_notification_config checks the override by building such a URL for a
 * sample universe.
 */
#include "alerts/src/config.hpp"

#include <cmath>
#include <limits>

#include "utils/src/debug_struct.hpp"
#include "utils/src/log.hpp"

#include <fmt/format.h>

namespace zanvil::alerts {
namespace {

constexpr std::string_view kTarget = "zanvil_alerts::config";

using zv::json::Json;
using zv::json::ObjectReader;
using zv::json::ReadResult;

// The retention pass binds the limit as a signed 32-bit SQL value.
constexpr std::uint32_t kMaxIterationLimit = std::numeric_limits<std::int32_t>::max();

ReadResult<std::uint32_t> read_iteration_limit(const Json& value) {
  // read_u32 rejects anything that is not an unsigned 32-bit integer. The extra bound also rejects
  // values that fit in u32 but not in int32, such as 3000000000.
  const std::uint32_t limit = ZV_TRY(zv::json::read_u32(value));
  if (limit > kMaxIterationLimit) {
    return std::unexpected(zv::json::invalid_value(value, "an integer at most 2147483647"));
  }
  return limit;
}

ReadResult<RetentionConfig> read_retention(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct RetentionConfig"));
  RetentionConfig retention;
  // Each member falls back to the field's current value, which is the RetentionConfig default, so
  // a partial block overrides only the members it names.
  retention.enabled = ZV_TRY(object.get_or("enabled", zv::json::read_bool, retention.enabled));
  retention.alert_evaluations = ZV_TRY(
      object.get_or("alert_evaluations", zv::utils::read_duration, retention.alert_evaluations));
  retention.iteration_limit =
      ZV_TRY(object.get_or("iteration_limit", read_iteration_limit, retention.iteration_limit));
  retention.loop_interval =
      ZV_TRY(object.get_or("loop_interval", zv::utils::read_duration, retention.loop_interval));
  retention.loop_interval_jitter = ZV_TRY(object.get_or(
      "loop_interval_jitter", zv::utils::read_duration, retention.loop_interval_jitter));
  return retention;
}

ReadResult<NotificationConfig> read_notification(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct NotificationConfig"));
  // Without this member the override stays empty. The whole block is itself optional in
  // AlertsConfig, so there are two levels at which it can be absent.
  return NotificationConfig{
      .universe_domain_suffix_override =
          ZV_TRY(object.optional("universe_domain_suffix_override", zv::json::read_string)),
  };
}

ReadResult<AlertSchedulerConfig> read_scheduler(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct AlertSchedulerConfig"));
  AlertSchedulerConfig scheduler;
  scheduler.high_watermark =
      ZV_TRY(object.get_or("high_watermark", zv::json::read_usize, scheduler.high_watermark));
  scheduler.max_scheduled =
      ZV_TRY(object.get_or("max_scheduled", zv::json::read_usize, scheduler.max_scheduled));
  scheduler.max_evaluation_interval = ZV_TRY(object.get_or(
      "max_evaluation_interval", zv::utils::read_duration, scheduler.max_evaluation_interval));
  scheduler.max_linear_backoff_iters = ZV_TRY(object.get_or(
      "max_linear_backoff_iters", zv::json::read_i32, scheduler.max_linear_backoff_iters));
  scheduler.jitter_multiplier =
      ZV_TRY(object.get_or("jitter_multiplier", zv::json::read_f64, scheduler.jitter_multiplier));
  return scheduler;
}

ReadResult<EvaluationConfig> read_evaluation(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct EvaluationConfig"));
  EvaluationConfig evaluation;
  // An absent scheduler block gives a default-constructed AlertSchedulerConfig. Its limits are
  // checked only later, by validate.
  evaluation.scheduler = ZV_TRY(object.get_or("scheduler", read_scheduler, {}));
  return evaluation;
}

// The debug text of each section of AlertsConfig, in the order of its fields.
std::string debug_retention(const RetentionConfig& retention) {
  using zv::utils::format_duration;
  return zv::utils::DebugStruct()
      .field("enabled", retention.enabled)
      .field("alert_evaluations", format_duration(retention.alert_evaluations))
      .field("iteration_limit", retention.iteration_limit)
      .field("loop_interval", format_duration(retention.loop_interval))
      .field("loop_interval_jitter", format_duration(retention.loop_interval_jitter))
      .finish();
}

std::string debug_notification(const NotificationConfig& notification) {
  const auto& suffix = notification.universe_domain_suffix_override;
  return zv::utils::DebugStruct()
      .field("universe_domain_suffix_override", suffix ? Json(*suffix).dump() : "None")
      .finish();
}

std::string debug_scheduler(const AlertSchedulerConfig& scheduler) {
  return zv::utils::DebugStruct()
      .field("high_watermark", scheduler.high_watermark)
      .field("max_scheduled", scheduler.max_scheduled)
      .field("max_evaluation_interval",
             zv::utils::format_duration(scheduler.max_evaluation_interval))
      .field("max_linear_backoff_iters", scheduler.max_linear_backoff_iters)
      .field("jitter_multiplier", scheduler.jitter_multiplier)
      .finish();
}

}  // namespace

zv::Result<void> AlertSchedulerConfig::validate() const {
  // The range test is negated so that NaN, which fails both comparisons, is rejected too. Both 0.0
  // and 1.0 are accepted.
  if (!(jitter_multiplier >= 0.0 && jitter_multiplier <= 1.0)) {
    return zv::fail("jitter_multiplier must be between 0.0 and 1.0");
  }
  if (max_evaluation_interval == Duration::zero()) {
    return zv::fail("max_evaluation_interval must be greater than 0");
  }
  if (high_watermark == 0) {
    // "mut" is the documented text, kept as it is so that whatever matches it keeps working.
    return zv::fail("high_watermark mut be greater than 0");
  }
  if (max_scheduled == 0) {
    return zv::fail("max_scheduled must be greater than 0");
  }
  // This runs after both values are known to be positive. For example, high_watermark 10 with
  // max_scheduled 5 fails, while 5 with 5 passes.
  if (high_watermark > max_scheduled) {
    return zv::fail("high_watermark may not be greater than max_scheduled");
  }
  return {};
}

ReadResult<AlertsConfig> AlertsConfig::read(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct AlertsConfig"));
  AlertsConfig config;
  // The service settings are read from the whole object rather than from a member, so both readers
  // see the same top-level keys.
  config.service_config = ZV_TRY(zv::service::Config::read(value));
  config.retention = ZV_TRY(object.get_or("retention", read_retention, {}));
  // Unlike the other sections, an absent notification block stays empty instead of taking a
  // default.
  config.notification = ZV_TRY(object.optional("notification", read_notification));
  config.evaluation = ZV_TRY(object.get_or("evaluation", read_evaluation, {}));
  return config;
}

zv::Result<void> AlertsConfig::validate() const {
  // The notification check runs first. Its error is logged here and returned unchanged, while a
  // scheduler error is returned with context and is not logged.
  if (auto valid = validate_notification_config(notification); !valid) {
    zv::log::error(kTarget, "Invalid notification block in service configuration file: {}",
                   valid.error().message());
    return valid;
  }
  return with_context(evaluation.scheduler.validate(),
                      "invalid evaluation.scheduler configuration");
}

std::string AlertsConfig::debug() const {
  return zv::utils::DebugStruct("AlertsConfig")
      .field("service_config", service_config.debug())
      .field("retention", debug_retention(retention))
      .field("notification", zv::utils::debug_optional(notification, debug_notification))
      .field("evaluation", zv::utils::DebugStruct()
                               .field("scheduler", debug_scheduler(evaluation.scheduler))
                               .finish())
      .finish();
}

zv::Result<zv::utils::Url> construct_suffixed_notification_url(std::string_view universe,
                                                               std::string_view suffix) {
  return zv::utils::Url::parse(fmt::format("https://{}{}/", universe, suffix));
}

zv::Result<void> validate_notification_config(
    const std::optional<NotificationConfig>& notification) {
  if (!notification || !notification->universe_domain_suffix_override) {
    return {};
  }
  // Only the parse is checked: the URL built for a placeholder universe must parse, and the URL
  // itself is discarded.
  ZV_TRY(construct_suffixed_notification_url("sample_universe",
                                             *notification->universe_domain_suffix_override));
  return {};
}

}  // namespace zanvil::alerts
