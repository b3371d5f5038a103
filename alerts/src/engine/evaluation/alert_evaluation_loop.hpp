#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>

#include "alerts/src/config.hpp"
#include "alerts/src/engine/evaluation/alert_evaluator.hpp"
#include "alerts/src/engine/evaluation/alert_scheduler.hpp"
#include "alerts/src/engine/shared/in_flight_set.hpp"
#include "alerts/src/engine/shared/worker_pool.hpp"
#include "alerts/src/store/loop_backlog_store.hpp"
#include "utils/src/error.hpp"

// The alert evaluation loop: one thread asks the scheduler for due alerts and hands each to a
// small pool of workers, which evaluate and record it.
namespace zanvil::alerts::alert_evaluation_loop {

inline constexpr std::size_t kWorkers = 4;
// The pause after a pass that handed out nothing, or failed.
inline constexpr auto kBatchPause = std::chrono::seconds(1);

// One pass at `now`: asks the scheduler for a batch, puts the batch into `in_flight`, and queues
// one evaluation per alert on `pool` without waiting for them. `already_scheduled` is the copy of
// `in_flight` the scheduler excludes. True when some alert was handed out; database errors are
// returned.
zv::Result<bool> evaluation_loop_iter(const EvaluationContext& context, WorkerPool& pool,
                                      AlertScheduler& scheduler,
                                      const std::shared_ptr<InFlightSet>& in_flight,
                                      const std::unordered_set<std::string>& already_scheduled,
                                      double now);

// The thread body: creates the in-flight set and the scheduler, then runs passes forever, each
// at the context clock's reading when it starts; each pass that succeeds marks the loop's
// last-pass gauge, and the due alerts are counted from `backlog` now and then. Returns only
// when the scheduler's configuration is invalid (logged; nothing is evaluated).
void evaluation_thread(EvaluationContext context, std::shared_ptr<WorkerPool> pool,
                       AlertSchedulerConfig scheduler_config,
                       std::shared_ptr<const store::LoopBacklogStore> backlog = nullptr);

// EvaluationLoopOptions: the loop's fixed settings, open to tests.
struct EvaluationLoopOptions {
  std::size_t workers = kWorkers;
  // Where the due-alert gauges are counted; none leaves them unsampled.
  std::shared_ptr<const store::LoopBacklogStore> backlog;
};

// Builds the worker pool and starts the evaluation thread, detached. A pool or thread that
// cannot be started is a start-up error.
zv::Result<void> spawn(EvaluationContext context, AlertSchedulerConfig scheduler_config,
                       EvaluationLoopOptions options = {});

}  // namespace zanvil::alerts::alert_evaluation_loop
