#include "alerts/src/engine/notifications/pending_notification_scheduler.hpp"

#include <algorithm>
#include <random>

#include "utils/src/log.hpp"
#include "utils/src/random_helpers.hpp"

namespace zanvil::alerts {
namespace {

constexpr std::string_view kTarget =
    "zanvil_alerts::implementation::pending_notification_scheduler";

constexpr double kMinScaleFactor = 0.5;
constexpr double kMaxScaleFactor = 1.0;

std::mt19937_64& thread_generator() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

}  // namespace

zv::Result<std::vector<ScheduledPendingNotificationTarget>> PendingNotificationScheduler::get_batch(
    const store::NotificationStore& store, double time,
    const ScheduledPendingNotificationTargetSet& already_scheduled, std::size_t high_watermark,
    std::size_t max_scheduled) {
  if (already_scheduled.size() >= high_watermark) {
    zv::log::debug(kTarget,
                   "PendingNotificationScheduler high watermark hit. already_scheduled.len()={}, "
                   "high_watermark={}",
                   already_scheduled.size(), high_watermark);
    return std::vector<ScheduledPendingNotificationTarget>{};
  }
  auto batch = ZV_TRY(store.eligible_deliveries_one_per_universe(
      time, {.seconds_per_error = kSecondsPerError, .max_backoff_seconds = kMaxBackoffSeconds},
      already_scheduled));
  std::shuffle(batch.begin(), batch.end(), thread_generator());
  const std::size_t remaining =
      max_scheduled > already_scheduled.size() ? max_scheduled - already_scheduled.size() : 0;
  if (batch.size() > remaining) {
    batch.resize(remaining);
  }
  return batch;
}

double gen_notification_scale_factor() {
  return zv::utils::random_helpers::uniform_inclusive(kMinScaleFactor, kMaxScaleFactor);
}

}  // namespace zanvil::alerts
