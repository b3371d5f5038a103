#include "alerts/src/engine/notifications/promotion_waker.hpp"

namespace zanvil::alerts {

void PromotionWaker::signal() {
  wake_.notify_all();
}

void PromotionWaker::wait_for(zv::utils::Duration timeout) {
  std::unique_lock lock(mutex_);
  // A spurious or real wake-up both end the wait: the caller runs a pass either way.
  wake_.wait_for(lock, timeout);
}

}  // namespace zanvil::alerts
