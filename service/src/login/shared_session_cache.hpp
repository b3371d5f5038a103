#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "client/src/ombrexd_session_cache.hpp"
#include "utils/src/url.hpp"

namespace zv::service {

// SharedSessionCache: the service's session cache behind one reader-writer lock. Callers hand
// in short functions that run under the lock; none of them may call a query server, so the
// lock is never held across the network.
class SharedSessionCache {
 public:
  explicit SharedSessionCache(client::OmbrexdSessionCache initial) : cache_(std::move(initial)) {}
  SharedSessionCache(const SharedSessionCache&) = delete;
  SharedSessionCache& operator=(const SharedSessionCache&) = delete;

  // Runs `inspect(const OmbrexdSessionCache&)` under the read lock and returns a copy of its
  // result (never a reference into the cache, which would outlive the lock).
  template <class F>
  auto read(F&& inspect) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(inspect)(static_cast<const client::OmbrexdSessionCache&>(cache_));
  }

  // Runs `change(OmbrexdSessionCache&)` under the write lock and returns its result.
  template <class F>
  auto write(F&& change) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(change)(cache_);
  }

  // A copy taken under the read lock.
  client::OmbrexdSessionCache clone() const {
    return read([](const client::OmbrexdSessionCache& cache) { return cache; });
  }

  // The service's session token at the query server `url`, if it has logged in there.
  std::optional<std::string> session_token(const utils::Url& url) const {
    return read([&](const client::OmbrexdSessionCache& cache) -> std::optional<std::string> {
      const auto login = cache.ombrexds.find(url);
      if (login == cache.ombrexds.end()) {
        return std::nullopt;
      }
      return login->second.session_token;
    });
  }

  // Replaces the whole cache under the write lock.
  void replace(client::OmbrexdSessionCache replacement) {
    write([&](client::OmbrexdSessionCache& cache) { cache = std::move(replacement); });
  }

 private:
  mutable std::shared_mutex mutex_;
  client::OmbrexdSessionCache cache_;
};

}  // namespace zv::service
