/*
 * An expiring least-recently-used cache. entries_ maps each key to its rights, expiry time and
 * position in recency_, a list of pointers to the map's keys with the most recent first. find and
 * insert move an entry to the front, insert evicts from the back, and find drops an expired entry
 * it meets. Both structures change only under mutex_, and erase keeps them in step.
 */
#include "service/src/auth/auth_cache.hpp"

#include <utility>

#include "service/src/httpd/http_metrics.hpp"

namespace zv::service {

AuthCache::AuthCache(Options options) : options_(std::move(options)) {}

std::size_t AuthCache::KeyHash::operator()(const AuthCacheKey& key) const {
  const std::hash<std::string> text_hash;
  // The universe's presence is mixed in apart from its text, so an absent universe and a named one
  // also differ by that flag.
  std::size_t hash = text_hash(key.location);
  const auto mix = [&hash](std::size_t value) {
    hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  };
  mix(text_hash(key.token));
  mix(key.universe ? text_hash(*key.universe) : 0);
  mix(key.universe ? 1 : 0);
  return hash;
}

std::shared_ptr<const client::UniverseAuth> AuthCache::find(const AuthCacheKey& key) {
  // The clock is read before locking, so the clock function never runs under the lock.
  const Clock::time_point now = options_.now();
  std::shared_ptr<const client::UniverseAuth> found;
  {
    std::lock_guard lock(mutex_);
    const auto entry = entries_.find(key);
    if (entry != entries_.end()) {
      if (now < entry->second.expires) {
        recency_.splice(recency_.begin(), recency_, entry->second.recency);
        found = entry->second.auth;
      } else {
        erase(entry);
      }
    }
  }
  // Metrics are counted after the lock is released; an expired entry counts as a miss.
  auto& metrics = httpd::http_metrics();
  (found ? metrics.auth_cache_hits : metrics.auth_cache_misses).increment();
  return found;
}

void AuthCache::insert(AuthCacheKey key, std::shared_ptr<const client::UniverseAuth> auth,
                       Clock::time_point asked_at) {
  // A TTL of centuries would run past the clock's range: it saturates.
  const auto room = Clock::time_point::max() - asked_at;
  const Clock::time_point expires =
      options_.ttl >= room ? Clock::time_point::max()
                           : asked_at + std::chrono::duration_cast<Clock::duration>(options_.ttl);
  // Rights already expired, or a cache sized to zero, are dropped without taking the lock.
  if (expires <= options_.now() || options_.max_entries == 0) {
    return;
  }
  std::lock_guard lock(mutex_);
  auto [entry, inserted] = entries_.try_emplace(std::move(key));
  if (inserted) {
    recency_.push_front(&entry->first);
    entry->second.recency = recency_.begin();
  } else {
    recency_.splice(recency_.begin(), recency_, entry->second.recency);
  }
  entry->second.auth = std::move(auth);
  entry->second.expires = expires;
  // Only a new key can raise the size, and max_entries is at least 1 here, so this removes at most
  // the one least recent key.
  while (entries_.size() > options_.max_entries) {
    erase(entries_.find(*recency_.back()));
  }
}

std::size_t AuthCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void AuthCache::erase(Entries::iterator entry) {
  recency_.erase(entry->second.recency);
  entries_.erase(entry);
}

}  // namespace zv::service
