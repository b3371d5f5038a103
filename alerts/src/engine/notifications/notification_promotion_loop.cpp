/*
 * Runs notification promotion on its own thread. Each pass asks the store to promote
 * notifications, marks the pass metric on success or logs the error on failure, then waits on the
 * waker. spawn starts the thread with shared ownership of the store and the waker, so both stay
 * alive as long as the loop runs.
 */
#include "alerts/src/engine/notifications/notification_promotion_loop.hpp"

#include <utility>

#include "alerts/src/engine/shared/loop_thread.hpp"
#include "alerts/src/engine/shared/pass_metrics.hpp"
#include "utils/src/log.hpp"
#include "utils/src/time_helpers.hpp"

namespace zanvil::alerts::notification_promotion_loop {
namespace {

constexpr std::string_view kTarget = "zanvil_alerts::implementation::notification_promotion_loop";
constexpr double kWaitSeconds = 1.0;
constexpr double kWaitJitterSeconds = 0.5;

}  // namespace

zv::Result<void> promote_notifications(const store::NotificationStore& store) {
  return store.promote_notifications();
}

void promote_notification_thread(std::shared_ptr<const store::NotificationStore> store,
                                 std::shared_ptr<PromotionWaker> waker) {
  zv::log::info(kTarget, "Notification promotion thread started");
  // The loop never returns; a failed pass is logged and the next pass follows after the wait, so a
  // lasting store error logs once per wait.
  for (;;) {
    auto promoted = promote_notifications(*store);
    if (promoted) {
      // Only successful passes mark the metric, so its age keeps growing while promotions fail.
      promotion_metrics().seconds_since_last_pass.mark(zv::utils::get_time());
    } else {
      zv::log::error(kTarget, "Unable to promote notifications to complete: {}",
                     promoted.error().debug());
    }
    // Waits kWaitSeconds with kWaitJitterSeconds of jitter; the signal sent by promote through the
    // waker is what lets a finished delivery be handled before the full wait has passed.
    waker->wait_for(zv::utils::duration_jitter(kWaitSeconds, kWaitJitterSeconds));
  }
}

zv::Result<void> spawn(std::shared_ptr<const store::NotificationStore> store,
                       std::shared_ptr<PromotionWaker> waker) {
  return spawn_loop_thread("notification promotion",
                           [store = std::move(store), waker = std::move(waker)] {
                             promote_notification_thread(store, waker);
                           });
}

}  // namespace zanvil::alerts::notification_promotion_loop
