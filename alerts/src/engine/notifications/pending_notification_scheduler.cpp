/*
 * Picks each delivery batch. After a high-watermark check, the store returns at most one eligible
 * row per universe. The picks are shuffled and cut to the room left under max_scheduled, and each
 * handed-out row sets its universe's resume point. Also draws the per-attempt back-off scale
 * factor.
 */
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
  // One generator per thread, seeded once from std::random_device, so concurrent callers share no
  // generator state.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

}  // namespace

zv::Result<std::vector<ScheduledPendingNotificationTarget>> PendingNotificationScheduler::get_batch(
    const store::NotificationStore& store, double time,
    const ScheduledPendingNotificationTargetSet& already_scheduled, std::size_t high_watermark,
    std::size_t max_scheduled, store::DeliveryResumePoints& resume) {
  if (already_scheduled.size() >= high_watermark) {
    zv::log::debug(kTarget,
                   "PendingNotificationScheduler high watermark hit. already_scheduled.len()={}, "
                   "high_watermark={}",
                   already_scheduled.size(), high_watermark);
    return std::vector<ScheduledPendingNotificationTarget>{};
  }
  auto picked =
      ZV_TRY(store.eligible_deliveries_one_per_universe(time, kBackoff, already_scheduled, resume));
  // Shuffling before the cut means that when rows are dropped, which universes miss this pass is
  // random rather than fixed by the store's order.
  std::shuffle(picked.begin(), picked.end(), thread_generator());
  const std::size_t remaining =
      max_scheduled > already_scheduled.size() ? max_scheduled - already_scheduled.size() : 0;
  if (picked.size() > remaining) {
    picked.resize(remaining);
  }
  std::vector<ScheduledPendingNotificationTarget> batch;
  batch.reserve(picked.size());
  for (store::EligibleDelivery& eligible : picked) {
    // Only what is handed out moves its universe on.
    if (eligible.eligible_at) {
      resume[eligible.universe_id] = {.eligible_at = *eligible.eligible_at, .row = eligible.row};
    }
    batch.push_back(std::move(eligible.row));
  }
  return batch;
}

double gen_notification_scale_factor() {
  return zv::utils::random_helpers::uniform_inclusive(kMinScaleFactor, kMaxScaleFactor);
}

}  // namespace zanvil::alerts
