#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "utils/src/time_helpers.hpp"

namespace zv::service::mog_cache {

class UpdateGuard;

// RateLimiter: at most one refresh of a key at a time, and none before the key's next
// allowed time, which each finished refresh (successful or not) sets to now plus the
// jittered interval. Entries are created on a key's first refresh and never removed.
class RateLimiter {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  struct RateLimiterEntry {
    Instant next_update_allowed;
    bool in_progress = false;
  };

  RateLimiter(utils::Duration interval, utils::Duration jitter)
      : interval_(interval), jitter_(jitter) {}

  // A guard for refreshing `key` now, or none when the key is being refreshed or was
  // refreshed too recently.
  std::optional<UpdateGuard> try_start(const std::string& key, Instant now);

 private:
  friend class UpdateGuard;
  void finish(const std::string& key, Instant now);

  utils::Duration interval_;
  utils::Duration jitter_;
  std::mutex mutex_;
  std::unordered_map<std::string, RateLimiterEntry> updates_;
};

// UpdateGuard: held while one key is refreshed; releasing it records the key's next allowed
// refresh.
class UpdateGuard {
 public:
  UpdateGuard(RateLimiter& limiter, std::string key) : limiter_(&limiter), key_(std::move(key)) {}
  UpdateGuard(UpdateGuard&& other) noexcept
      : limiter_(std::exchange(other.limiter_, nullptr)), key_(std::move(other.key_)) {}
  UpdateGuard(const UpdateGuard&) = delete;
  UpdateGuard& operator=(const UpdateGuard&) = delete;
  UpdateGuard& operator=(UpdateGuard&&) = delete;
  ~UpdateGuard();

 private:
  RateLimiter* limiter_;
  std::string key_;
};

}  // namespace zv::service::mog_cache
