#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "client/src/universe_auth.hpp"
#include "utils/src/time_helpers.hpp"

namespace zv::service {

// AuthCacheKey: what one authentication was asked for: the query server's location in its
// normalised form, the caller's token, and the universe parameter exactly as given (a request
// without one has a key of its own, distinct from every named universe).
struct AuthCacheKey {
  std::string location;
  std::string token;
  std::optional<std::string> universe;
  bool operator==(const AuthCacheKey&) const = default;
};

// AuthCache: successful authentications, each reused for at most `ttl` from when the query
// server was asked, so that a caller's burst of requests costs one round trip. Failures are
// never stored. Holds at most `max_entries`, dropping the least recently used. Any thread may
// use it; a lookup holds its lock only to find and reorder an entry.
class AuthCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxEntries = 10'000;

  // Options: how long and how many; `now` is the clock (tests drive their own).
  struct Options {
    utils::Duration ttl{};
    std::size_t max_entries = kMaxEntries;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };

  explicit AuthCache(Options options);
  AuthCache(const AuthCache&) = delete;
  AuthCache& operator=(const AuthCache&) = delete;

  // The universe rights stored for `key`, when they are younger than the TTL; counts a hit or
  // a miss in the HTTP metrics.
  std::shared_ptr<const client::UniverseAuth> find(const AuthCacheKey& key);
  // Stores the rights the query server granted for `key` when asked at `asked_at`; rights
  // already older than the TTL are not stored.
  void insert(AuthCacheKey key, std::shared_ptr<const client::UniverseAuth> auth,
              Clock::time_point asked_at);

  // The cache's clock: read it before asking the query server, for insert's `asked_at`.
  Clock::time_point now() const { return options_.now(); }
  utils::Duration ttl() const { return options_.ttl; }
  std::size_t size() const;

 private:
  struct KeyHash {
    std::size_t operator()(const AuthCacheKey& key) const;
  };
  struct Entry {
    std::shared_ptr<const client::UniverseAuth> auth;
    Clock::time_point expires;
    std::list<const AuthCacheKey*>::iterator recency;
  };
  using Entries = std::unordered_map<AuthCacheKey, Entry, KeyHash>;

  void erase(Entries::iterator entry);

  Options options_;
  mutable std::mutex mutex_;
  Entries entries_;
  // The entries' keys, the most recently used first; the keys live in `entries_`, whose nodes
  // never move.
  std::list<const AuthCacheKey*> recency_;
};

}  // namespace zv::service
