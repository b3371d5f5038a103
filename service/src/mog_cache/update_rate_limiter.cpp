/*
 * Paces refreshes per key under one mutex: try_start marks the key in progress and hands out a
 * guard, and the guard's destructor calls finish, which clears the flag and sets the next allowed
 * time.
 */
#include "service/src/mog_cache/update_rate_limiter.hpp"

namespace zv::service::mog_cache {

std::optional<UpdateGuard> RateLimiter::try_start(const std::string& key, Instant now) {
  std::lock_guard lock(mutex_);
  const auto found = updates_.find(key);
  if (found != updates_.end() &&
      (found->second.in_progress || found->second.next_update_allowed > now)) {
    return std::nullopt;
  }
  // Overwrites any older entry for the key; while in_progress is set, the time stored here never
  // lets a second start through.
  updates_[key] = RateLimiterEntry{.next_update_allowed = now, .in_progress = true};
  return std::optional<UpdateGuard>(std::in_place, *this, key);
}

void RateLimiter::finish(const std::string& key, Instant now) {
  const auto pause = utils::duration_jitter(interval_, jitter_);
  std::lock_guard lock(mutex_);
  updates_[key] = RateLimiterEntry{
      .next_update_allowed = now + std::chrono::duration_cast<Instant::duration>(pause),
      .in_progress = false,
  };
}

UpdateGuard::~UpdateGuard() {
  if (limiter_ != nullptr) {
    limiter_->finish(key_, std::chrono::steady_clock::now());
  }
}

}  // namespace zv::service::mog_cache
