#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "client/src/http_client.hpp"
#include "client/src/middleware.hpp"
#include "client/src/ombrexd_client.hpp"
#include "utils/src/error.hpp"

namespace zv::client {

// CacheConfig: how the cache builds HTTP clients.
struct CacheConfig {
  // False accepts self-made and otherwise invalid certificates of query servers.
  bool enable_ssl_verification = true;
  // Idle handles (with their connections) each client keeps: as many as threads that may use
  // one client at once, so that none of them opens a new connection per request.
  std::size_t max_idle_handles = HttpClientOptions{}.max_idle_handles;
};

// Cache: one HTTP client (and so one pool of connections) per caller tag, built on first use
// and kept for the life of the service; any thread may ask for any tag.
class Cache {
 public:
  Cache(Middlewares middlewares, CacheConfig config);

  // The client of `tag`, built (outside the lock) when the tag is new. When two threads build
  // one for the same new tag at once, both end up with the one stored first.
  Result<std::shared_ptr<const HttpClient>> get_blocking(std::string_view tag) const;
  // A new client with the cache's settings, not stored.
  Result<std::shared_ptr<const HttpClient>> get_uncached_blocking() const;
  // A query-server client over the HTTP client of `tag`, with the cache's middlewares.
  Result<std::shared_ptr<OmbrexdApiClient>> get_ombrexd_client(std::string_view tag) const;

  const CacheConfig& config() const { return config_; }

 private:
  // TagHash lets lookups by borrowed text skip building a string.
  struct TagHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view tag) const {
      return std::hash<std::string_view>{}(tag);
    }
  };

  std::shared_ptr<const HttpClient> find(std::string_view tag) const;

  Middlewares middlewares_;
  CacheConfig config_;
  mutable std::shared_mutex mutex_;
  mutable std::unordered_map<std::string, std::shared_ptr<const HttpClient>, TagHash,
                             std::equal_to<>>
      clients_;
};

}  // namespace zv::client
