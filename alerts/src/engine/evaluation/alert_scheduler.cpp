/*
 * Chooses each evaluation batch. get_alert_batch returns empty at the high watermark. Otherwise it
 * asks the store for due alerts, one per universe, starting after each universe's resume point. It
 * shuffles them, drops ids already in flight, and trims the batch to the room left under
 * max_scheduled. Finally it moves the resume point of each universe whose alert it hands out.
 */
#include "alerts/src/engine/evaluation/alert_scheduler.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string_view>
#include <utility>

#include "utils/src/log.hpp"
#include "utils/src/random_helpers.hpp"
#include "utils/src/time_helpers.hpp"

namespace zanvil::alerts {
namespace {

constexpr std::string_view kLogTarget = "zanvil_alerts::implementation::alert_scheduler";

std::mt19937_64& thread_generator() {
  // One generator per thread, seeded once from random_device, so concurrent callers share no
  // generator state.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

}  // namespace

zv::Result<AlertScheduler> AlertScheduler::create(AlertSchedulerConfig config) {
  ZV_TRY(config.validate());
  return AlertScheduler(std::move(config));
}

zv::Result<std::vector<std::string>> AlertScheduler::get_alert_batch(
    const store::AlertScheduleStore& store,
    const std::unordered_set<std::string>& already_scheduled, double now) {
  // With high_watermark 100 and 100 ids in flight, this returns an empty batch without querying
  // the store.
  if (already_scheduled.size() >= config_.high_watermark) {
    zv::log::debug(kLogTarget,
                   "AlertScheduler high watermark hit. already_scheduled.len()={}, "
                   "high_watermark={}",
                   already_scheduled.size(), config_.high_watermark);
    return std::vector<std::string>{};
  }
  const store::DueTimeParameters parameters = due_time_parameters();
  const store::DueAlertsQuery due{.max_linear_backoff_iters = parameters.max_linear_backoff_iters,
                                  .max_evaluation_interval = parameters.max_evaluation_interval,
                                  .jitter_multiplier = parameters.jitter_multiplier,
                                  .now = now};
  // The store already receives `already_scheduled`; the erase below still drops any such row it
  // returns.
  auto picked = ZV_TRY(store.due_alerts_one_per_universe(due, already_scheduled, resume_));
  // Shuffling before the trim makes the universes cut for lack of room vary from pass to pass
  // instead of always being the same ones.
  std::ranges::shuffle(picked, thread_generator());
  std::erase_if(picked, [&](const store::SchedulerQueryResult& row) {
    return already_scheduled.contains(row.id);
  });
  // With max_scheduled 50 and 45 in flight, room is 5; with 60 in flight the unsigned subtraction
  // would wrap around, so room is 0.
  const std::size_t room = config_.max_scheduled > already_scheduled.size()
                               ? config_.max_scheduled - already_scheduled.size()
                               : 0;
  if (picked.size() > room) {
    picked.resize(room);
  }
  std::vector<std::string> batch;
  batch.reserve(picked.size());
  for (store::SchedulerQueryResult& row : picked) {
    // Only what is handed out moves its universe on: a universe cut for room keeps its place.
    if (row.next_due) {
      resume_[row.universe_id] = store::ResumePoint{.next_due = *row.next_due, .id = row.id};
    }
    batch.push_back(std::move(row.id));
  }
  return batch;
}

store::DueTimeParameters AlertScheduler::due_time_parameters() const {
  return {.max_linear_backoff_iters = config_.max_linear_backoff_iters,
          .max_evaluation_interval = zv::utils::to_seconds(config_.max_evaluation_interval),
          .jitter_multiplier = config_.jitter_multiplier};
}

double gen_scale_factor() {
  return zv::utils::random_helpers::uniform_inclusive(0.25, 0.75);
}

}  // namespace zanvil::alerts
