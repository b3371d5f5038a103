#pragma once

#include <condition_variable>
#include <mutex>

#include "utils/src/time_helpers.hpp"

namespace zanvil::alerts {

// PromotionWaker: wakes the promotion thread as soon as a notification may have become
// complete (one was created, or a delivery row was completed), so promotion follows at once
// instead of at the next timed pass. A signal sent while nobody waits is lost; the timed
// wait catches up.
class PromotionWaker {
 public:
  // Wakes every waiting thread.
  void signal();
  // Waits until a signal or until `timeout` has passed, whichever comes first.
  void wait_for(zv::utils::Duration timeout);

 private:
  std::mutex mutex_;  // guards no data; the condition variable needs one
  std::condition_variable wake_;
};

}  // namespace zanvil::alerts
