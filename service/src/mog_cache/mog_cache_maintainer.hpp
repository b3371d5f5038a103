#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "client/src/ombrexd_client.hpp"
#include "service/src/config/config.hpp"
#include "service/src/mog_cache/cache_maintainer_snapshot.hpp"
#include "service/src/mog_cache/cache_user_interface.hpp"
#include "service/src/mog_cache/mog_cache_maintainer_options.hpp"
#include "service/src/mog_cache/mog_objects.hpp"
#include "service/src/mog_cache/token_cache_metrics.hpp"
#include "service/src/mog_cache/update_rate_limiter.hpp"
#include "utils/src/error.hpp"
#include "utils/src/url.hpp"

// Local copies of selected configuration objects of every query server the service is
// logged in to: kept in memory for lock-free reading, in one file per server so that they
// survive restarts, refreshed in the background and shared with the nodes of a cluster.
namespace zv::service::mog_cache {

// Cache: the objects of one query server.
struct Cache {
  utils::Url url;
  MogObjects data;

  explicit Cache(utils::Url server_url, MogObjects objects = MogObjects())
      : url(std::move(server_url)), data(std::move(objects)) {}

  // `cachedir`/<host of the URL>.json; a URL without a host cannot be cached.
  static Result<std::filesystem::path> file_path(const std::filesystem::path& cachedir,
                                                 const utils::Url& url);
  // Creates the directory and replaces the file in one rename (mode 0600).
  Result<void> write_to(const std::filesystem::path& cachedir) const;
  // The cache of `url` from its file; empty (with a warning) when the file is missing or bad.
  static std::shared_ptr<Cache> load(const std::filesystem::path& cachedir, const utils::Url& url);
};

// The caller tag of the maintainer's query-server client.
inline constexpr std::string_view kMogCacheClientTag = "zv_client::mog_cache";

class MogCacheMaintainer : public std::enable_shared_from_this<MogCacheMaintainer> {
 public:
  using CacheMap = std::unordered_map<std::string, std::shared_ptr<Cache>>;

  MogCacheMaintainer(std::filesystem::path cachedir, MogCacheMaintainerConfig config,
                     MogCacheMaintainerOptions opts, std::shared_ptr<const CacheUserInterface> user,
                     CacheMap caches);
  MogCacheMaintainer(const MogCacheMaintainer&) = delete;
  MogCacheMaintainer& operator=(const MogCacheMaintainer&) = delete;

  // The server's cache, or null; reading its objects then takes no lock.
  std::shared_ptr<const Cache> find_cache(const utils::Url& url) const;

  // The counters that checks against the cached tokens report to.
  static TokenCacheMetrics& metrics();

  CacheMaintainerSnapshot prepare_snapshot() const;
  // Replaces every in-memory cache by the snapshot's (tokens only) and writes them all.
  void apply_snapshot(const CacheMaintainerSnapshot& snapshot);
  // Writes one cache file; a failure is logged.
  void write_cache(const Cache& cache) const;

  // Refreshes the server `url` for `universe` unless the rate limit says not yet; what one
  // worker does with one dispatched pair.
  void update_pair(const utils::Url& url, const std::string& universe);

  // Ends the update loop and its workers (tests; the service never stops it) and waits
  // until they have ended.
  void stop();

 private:
  friend Result<std::shared_ptr<MogCacheMaintainer>> spawn_maintainer_thread(
      std::filesystem::path, MogCacheMaintainerConfig, MogCacheMaintainerOptions,
      std::shared_ptr<const CacheUserInterface>);

  void run_update_loop();
  // Sends every (server, universe) pair of the available universes, in random order.
  template <class Channel>
  void dispatch(Channel& channel);
  Result<void> fetch_update(const CacheUserInterface& user, const client::OmbrexdApiClient& api,
                            Cache& cache, const std::string& universe) const;
  std::shared_ptr<Cache> cache_for(const utils::Url& url);
  // Sleeps the jittered second between rounds; false once stopping.
  bool pause_between_rounds();

  std::filesystem::path cachedir_;
  MogCacheMaintainerConfig config_;
  MogCacheMaintainerOptions opts_;
  // Weak, because the embedding service owns the maintainer; once the service is gone the
  // upkeep has nothing left to do.
  std::weak_ptr<const CacheUserInterface> user_;
  mutable std::mutex caches_mutex_;
  CacheMap caches_;
  RateLimiter limiter_;

  std::mutex stop_mutex_;
  std::condition_variable stop_changed_;
  bool stopping_ = false;
  bool loop_ended_ = false;
};

// Loads the cache files of the servers of the available universes and starts the update
// loop; fails when no kind of object is to be cached or the thread cannot start.
Result<std::shared_ptr<MogCacheMaintainer>> spawn_maintainer_thread(
    std::filesystem::path cachedir, MogCacheMaintainerConfig config, MogCacheMaintainerOptions opts,
    std::shared_ptr<const CacheUserInterface> user);

}  // namespace zv::service::mog_cache
