#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "alerts/src/store/loop_backlog_store.hpp"

namespace zanvil::alerts {

// How often a loop counts its backlog at most: each count reads a whole index.
inline constexpr auto kBacklogSamplePeriod = std::chrono::seconds(10);

// BacklogSampler: refreshes one loop's backlog gauges from the store, at most once per period
// of the steady clock, from the loop's own thread (not thread-safe). Without a store it does
// nothing. A failed count is logged by the caller's loop and leaves the gauges as they were.
class BacklogSampler {
 public:
  using SteadyClock = std::chrono::steady_clock;

  explicit BacklogSampler(std::shared_ptr<const store::LoopBacklogStore> store,
                          SteadyClock::duration period = kBacklogSamplePeriod)
      : store_(std::move(store)), period_(period) {}

  // The evaluation gauges at `now`: due alerts less the `in_flight` ones already handed out,
  // and the seconds since the earliest due time (0 when none is due).
  zv::Result<void> sample_due_alerts(double now, std::size_t in_flight,
                                     SteadyClock::time_point at = SteadyClock::now());

  // The delivery gauge: the delivery rows not completed yet.
  zv::Result<void> sample_pending_deliveries(SteadyClock::time_point at = SteadyClock::now());

 private:
  bool due(SteadyClock::time_point at);

  std::shared_ptr<const store::LoopBacklogStore> store_;
  SteadyClock::duration period_;
  std::optional<SteadyClock::time_point> last_sample_;
};

}  // namespace zanvil::alerts
