/*
 * Runs alert evaluation on its own thread: spawn builds the worker pool and starts a thread whose
 * body creates the scheduler and a backlog sampler, then calls evaluation_loop_iter without end.
 * Each pass copies the shared in-flight set, asks the scheduler for due alerts outside that copy,
 * adds them to the set and posts one evaluation per alert to the pool. Workers take their id back
 * out when they finish. A pass that hands out alerts is followed at once by the next; an empty or
 * failed pass first sleeps for kBatchPause.
 */
#include "alerts/src/engine/evaluation/alert_evaluation_loop.hpp"

#include <thread>
#include <utility>
#include <vector>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/engine/evaluation/alert_evaluation_metrics.hpp"
#include "alerts/src/engine/shared/backlog_sampler.hpp"
#include "alerts/src/engine/shared/loop_thread.hpp"
#include "utils/src/log.hpp"

namespace zanvil::alerts::alert_evaluation_loop {
namespace {

constexpr std::string_view kTarget = "zanvil_alerts::implementation::alert_evaluation_loop";

// After a pass: marks it completed when it succeeded, and counts the due alerts now and then.
void after_pass(const zv::Result<bool>& handed_out, const EvaluationContext& context,
                BacklogSampler& sampler, const InFlightSet& in_flight, double now) {
  // A failed pass is only logged: it neither marks the last-pass gauge nor samples the backlog, so
  // the gauge keeps growing while passes keep failing.
  if (!handed_out) {
    zv::log::error(kTarget, "Evaluation loop error: {}", handed_out.error().debug());
    return;
  }
  alert_evaluation_metrics().seconds_since_last_pass.mark(context.clock());
  // The sampler gets the pass's `now` and the current in-flight count; a failed count is logged
  // and does not stop the loop.
  auto sampled = sampler.sample_due_alerts(now, in_flight.size());
  if (!sampled) {
    zv::log::error(kTarget, "Unable to count the due alerts: {}", sampled.error().debug());
  }
}

[[noreturn]] void run_passes(const EvaluationContext& context, WorkerPool& pool,
                             AlertScheduler& scheduler, BacklogSampler& sampler) {
  // Every posted task holds this pointer, so the set stays alive while evaluations still run and
  // each worker can remove its own id.
  auto in_flight = std::make_shared<InFlightSet>();
  while (true) {
    const double now = context.clock();
    // A copy rather than the live set, because workers remove ids concurrently; an id released
    // during this pass only becomes eligible again in the next one.
    const auto already_scheduled = in_flight->snapshot();
    auto handed_out =
        evaluation_loop_iter(context, pool, scheduler, in_flight, already_scheduled, now);
    after_pass(handed_out, context, sampler, *in_flight, now);
    // Only a pass that handed out at least one alert skips the pause, so a large backlog is
    // drained without waiting. `*handed_out` is read only after the success check.
    if (handed_out && *handed_out) {
      continue;
    }
    std::this_thread::sleep_for(kBatchPause);
  }
}

// Keeps the original cause and adds the start-up error as context.
zv::Error pool_not_started(zv::Error cause) {
  return std::move(cause).context(
      alert_errors::StartupError{"the worker pool for alert evaluation could not be started"});
}

}  // namespace

zv::Result<bool> evaluation_loop_iter(const EvaluationContext& context, WorkerPool& pool,
                                      AlertScheduler& scheduler,
                                      const std::shared_ptr<InFlightSet>& in_flight,
                                      const std::unordered_set<std::string>& already_scheduled,
                                      double now) {
  // A store error returns here, before anything is added to `in_flight`.
  const std::vector<std::string> batch =
      ZV_TRY(scheduler.get_alert_batch(*context.alert_schedule, already_scheduled, now));
  if (batch.empty()) {
    return false;
  }
  // Ids are added before any task is posted; otherwise a fast worker could release its id before
  // it was added, and the id would stay in flight for good.
  in_flight->add_all(batch);
  auto& metrics = alert_evaluation_metrics();
  metrics.scheduled_batches.increment();
  metrics.scheduled_evaluations.increment(batch.size());
  for (const std::string& id : batch) {
    // The task copies the context (its shared pointers) and the id and holds `in_flight`, so it
    // owns all it needs after this pass returns; post does not wait for it.
    pool.post([context, id, in_flight, now] { evaluate_one_alert(context, id, *in_flight, now); });
  }
  return true;
}

void evaluation_thread(EvaluationContext context, std::shared_ptr<WorkerPool> pool,
                       AlertSchedulerConfig scheduler_config,
                       std::shared_ptr<const store::LoopBacklogStore> backlog) {
  zv::log::info(kTarget, "Alert evaluation thread starting");
  // The scheduler is built on the loop thread itself; an invalid configuration is logged and ends
  // the thread before any pass runs.
  auto scheduler = AlertScheduler::create(std::move(scheduler_config));
  if (!scheduler) {
    zv::log::error(kTarget, "Invalid alert scheduler configuration, no alert is evaluated: {}",
                   scheduler.error().debug());
    return;
  }
  BacklogSampler sampler(std::move(backlog));
  run_passes(context, *pool, *scheduler, sampler);
}

zv::Result<void> spawn(EvaluationContext context, AlertSchedulerConfig scheduler_config,
                       EvaluationLoopOptions options) {
  // The pool is built before the thread, so a pool failure reaches the caller as a start-up error
  // and no thread is started.
  auto pool = WorkerPool::create(options.workers, "alert evaluation");
  if (!pool) {
    return std::unexpected(pool_not_started(std::move(pool).error()));
  }
  // The thread's lambda takes ownership of the context, pool, configuration and backlog store by
  // move.
  return spawn_loop_thread(
      "alert evaluation",
      [context = std::move(context), pool = std::move(*pool),
       scheduler_config = std::move(scheduler_config), backlog = std::move(options.backlog)] {
        evaluation_thread(context, pool, scheduler_config, backlog);
      });
}

}  // namespace zanvil::alerts::alert_evaluation_loop
