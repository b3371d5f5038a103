/*
 * Keeps per-server caches of configuration objects and refreshes them in the background.
 * spawn_maintainer_thread loads one Cache per distinct server of the available universes from
 * disk, then runs run_update_loop on its own thread. That loop starts parallel_updates workers on
 * a bounded WorkChannel and, each round, sends shuffled (server, universe) pairs into it. A
 * worker's update_pair checks the rate limiter, fetches objects with the stored session token,
 * swaps the new data into the server's Cache and writes its file. caches_ is guarded by
 * caches_mutex_ and holds shared pointers, so a Cache handed out by find_cache stays valid after
 * the map changes.
 */
#include "service/src/mog_cache/mog_cache_maintainer.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "client/src/mog/mog_client.hpp"
#include "service/src/mog_cache/work_channel.hpp"
#include "utils/src/atomic_file.hpp"
#include "utils/src/error_kinds.hpp"
#include "utils/src/log.hpp"
#include "utils/src/thread_guard.hpp"

#include <fmt/format.h>

namespace zv::service::mog_cache {
namespace {

constexpr std::string_view kTarget = "zv_service::mog_cache";
constexpr std::size_t kChannelCapacity = 100;
// Base and jitter of the pause between dispatch rounds, both handed to utils::duration_jitter.
constexpr double kRoundPauseSeconds = 1.0;
constexpr double kRoundPauseJitterSeconds = 1.0;

using client::deduplication::DeduplicationCache;
using client::tokens::ProjectScopes;
using client::tokens::TokenCache;
using client::tokens::TokenCacheBuilder;
using UpdatePair = std::pair<utils::Url, std::string>;

// Binary mode passes the bytes to the JSON parser unchanged; failing to open and failing while
// copying give different messages.
Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return fail(fmt::format("cannot open {}", path.string()));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    return fail(fmt::format("cannot read {}", path.string()));
  }
  return std::move(text).str();
}

// The objects of type T from the answer; a type the server did not return fails the update.
template <client::mog::MogObject T>
Result<std::vector<T>> required_objects(const client::mog::MogClient& mog, std::string_view what) {
  // An empty optional from get means the server's answer had no objects of this type, which counts
  // as not found; an error from get itself gets the "reading" context.
  auto objects = ZV_TRY_CTX(mog.get<T>(), fmt::format("reading {}", what));
  if (!objects) {
    return fail(utils::err_not_found(std::string(what)));
  }
  return std::move(*objects);
}

// Project id -> "universe/project" for every project whose universe the server listed.
ProjectScopes index_projects(const std::vector<client::mog::Universe>& universes,
                             const std::vector<client::mog::Project>& projects) {
  // Holds pointers into `universes`, which outlives this map; on a duplicate universe id, emplace
  // keeps the first name.
  std::unordered_map<std::uint32_t, const std::string*> universe_names;
  for (const auto& universe : universes) {
    universe_names.emplace(universe.id, &universe.name);
  }
  ProjectScopes scopes;
  // Projects whose universe id is unknown are dropped; e.g. universes {1:"a"} with projects {pid 7
  // in 1 named "p", pid 8 in 2 named "q"} give only 7 -> scope("a", "p").
  for (const auto& project : projects) {
    const auto universe = universe_names.find(project.universe);
    if (universe != universe_names.end()) {
      scopes.emplace(project.pid, client::OmbrexScope(*universe->second, project.name));
    }
  }
  return scopes;
}

}  // namespace

Result<std::filesystem::path> Cache::file_path(const std::filesystem::path& cachedir,
                                               const utils::Url& url) {
  // The host alone names the file, e.g. host "h" in /c gives /c/h.json, so two server URLs with
  // the same host map to one file.
  if (!url.has_host()) {
    return fail(fmt::format("Ombrexd URL {} has no host to name its cache file", url.str()));
  }
  return cachedir / (url.host() + ".json");
}

Result<void> Cache::write_to(const std::filesystem::path& cachedir) const {
  const auto path = ZV_TRY(file_path(cachedir, url));
  std::error_code error;
  // Succeeds without error when the directory already exists.
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) {
    return fail(fmt::format("creating {}: {}", path.parent_path().string(), error.message()));
  }
  return utils::atomic_file::write_as_json(path, data.to_json());
}

std::shared_ptr<Cache> Cache::load(const std::filesystem::path& cachedir, const utils::Url& url) {
  // The immediately invoked lambda gathers the three ways to fail (no host, unreadable file, bad
  // JSON) into one Result, so they all get the same fallback.
  auto loaded = [&]() -> Result<MogObjects> {
    const auto path = ZV_TRY(file_path(cachedir, url));
    log::debug(kTarget, "Trying to load MOG cache for ombrexd {} from {}", url.str(),
               path.string());
    const auto text = ZV_TRY(read_whole_file(path));
    return json::read_document(text, MogObjects::read);
  }();
  if (!loaded) {
    log::warn(kTarget, "Unable to load ombrexd cache for {}: {}", url.str(),
              loaded.error().debug());
    // A missing or bad file gives an empty Cache rather than an error, so a first start without
    // files still runs.
    return std::make_shared<Cache>(url);
  }
  return std::make_shared<Cache>(url, std::move(*loaded));
}

MogCacheMaintainer::MogCacheMaintainer(std::filesystem::path cachedir,
                                       MogCacheMaintainerConfig config,
                                       MogCacheMaintainerOptions opts,
                                       std::shared_ptr<const CacheUserInterface> user,
                                       CacheMap caches)
    : cachedir_(std::move(cachedir)),
      config_(config),
      opts_(opts),
      user_(std::move(user)),
      caches_(std::move(caches)),
      limiter_(config.ombrexd_update_interval, config.ombrexd_update_interval_jitter) {}

// Defined here so that every program that links the maintainer also registers its counters.
TokenCacheMetrics& MogCacheMaintainer::metrics() {
  return token_cache_metrics();
}

std::shared_ptr<const Cache> MogCacheMaintainer::find_cache(const utils::Url& url) const {
  // The lock guards only the lookup; the returned shared_ptr keeps the Cache alive even if
  // apply_snapshot swaps the map later.
  std::lock_guard lock(caches_mutex_);
  const auto found = caches_.find(url.str());
  return found == caches_.end() ? nullptr : found->second;
}

std::shared_ptr<Cache> MogCacheMaintainer::cache_for(const utils::Url& url) {
  std::lock_guard lock(caches_mutex_);
  // operator[] inserts a null slot for an unseen URL, which is filled at once, so workers updating
  // the same server share one Cache.
  auto& slot = caches_[url.str()];
  if (!slot) {
    slot = std::make_shared<Cache>(url);
  }
  return slot;
}

CacheMaintainerSnapshot MogCacheMaintainer::prepare_snapshot() const {
  CacheMaintainerSnapshot snapshot;
  {
    std::lock_guard lock(caches_mutex_);
    for (const auto& [url, cache] : caches_) {
      // Copies each cache's token cache only; deduplication data is not part of a snapshot.
      snapshot.cache_snapshots.push_back({.url = url, .tokens = *cache->data.tokens()});
    }
  }
  // Sorting by URL removes the unordered_map's order, so equal caches give equal snapshots and the
  // same JSON.
  std::ranges::sort(snapshot.cache_snapshots, {}, &CacheSnapshot::url);
  return snapshot;
}

void MogCacheMaintainer::apply_snapshot(const CacheMaintainerSnapshot& snapshot) {
  CacheMap replacement;
  // The replacement is built without the lock; a URL that fails to parse is skipped with a
  // warning.
  for (const CacheSnapshot& entry : snapshot.cache_snapshots) {
    auto url = utils::Url::parse(entry.url);
    if (!url) {
      log::warn(kTarget, "Skipping the MOG cache snapshot of {}: {}", entry.url,
                url.error().message());
      continue;
    }
    // Keys are the re-serialized URL, which is the key form cache_for and find_cache use.
    // Deduplication starts empty until a later fetch_update replaces it.
    replacement[url->str()] =
        std::make_shared<Cache>(*url, MogObjects(entry.tokens, DeduplicationCache::empty()));
  }
  std::lock_guard lock(caches_mutex_);
  // The whole map is swapped, so servers missing from the snapshot leave memory; their files are
  // not touched here.
  caches_ = std::move(replacement);
  for (const auto& [url, cache] : caches_) {
    // Files are written under caches_mutex_, so cache_for and find_cache wait until all are
    // written.
    write_cache(*cache);
  }
}

void MogCacheMaintainer::write_cache(const Cache& cache) const {
  if (auto written = cache.write_to(cachedir_); !written) {
    log::warn(kTarget, "Unable to serialize MOG cache for ombrexd at {}: {}", cache.url.str(),
              written.error().debug());
  }
}

void MogCacheMaintainer::update_pair(const utils::Url& url, const std::string& universe) {
  // Once the service that owns the user interface is gone, the pair is dropped without a log.
  const auto user = user_.lock();
  if (!user) {
    return;
  }
  const auto api = user->get_ombrexd_client(kMogCacheClientTag);
  if (!api) {
    log::error(kTarget, "Unable to get HTTp client: {}", api.error().debug());
    return;
  }
  // A refused start skips the pair silently; the guard stays in scope through the fetch and the
  // file write.
  const auto guard = limiter_.try_start(url.str(), std::chrono::steady_clock::now());
  if (!guard) {
    return;
  }
  const auto cache = cache_for(url);
  // On failure the Cache and its file keep their last contents.
  if (auto updated = fetch_update(*user, **api, *cache, universe); !updated) {
    log::warn(kTarget, "Unable to update MOG cache for ombrexd at {}: {}", url.str(),
              updated.error().debug());
    return;
  }
  write_cache(*cache);
}

Result<void> MogCacheMaintainer::fetch_update(const CacheUserInterface& user,
                                              const client::OmbrexdApiClient& api, Cache& cache,
                                              const std::string& universe) const {
  // A server with no stored login fails as not found and is tried again when a later round
  // dispatches it.
  const auto sessions = user.get_session_cache();
  const auto login = sessions.ombrexds.find(cache.url);
  if (login == sessions.ombrexds.end()) {
    return fail(
        utils::err_not_found(fmt::format("Ombrexd at {} not logged in yet", cache.url.str())));
  }
  // Types are registered first so that one run_request fetches them all together.
  client::mog::MogClient mog(cache.url, login->second.session_token);
  mog.fetch_type<client::mog::Universe>();
  mog.fetch_type<client::mog::Project>();
  if (opts_.cache_tokens) {
    mog.fetch_type<client::mog::Token>();
    mog.fetch_type<client::mog::ApiToken>();
  }
  if (opts_.cache_deduplication) {
    mog.fetch_type<client::mog::Deduplication>();
    mog.fetch_type<client::mog::ProjectDeduplicationSettings>();
  }
  ZV_TRY_CTX(mog.run_request(api), fmt::format("fetching objects for universe {}", universe));

  // Universes and projects are always fetched because both the token and the deduplication data
  // are keyed by the scopes built from them.
  const auto universes = ZV_TRY(required_objects<client::mog::Universe>(mog, "MOG Universe"));
  const auto projects = ZV_TRY(required_objects<client::mog::Project>(mog, "Mog project"));
  const ProjectScopes scopes = index_projects(universes, projects);
  // Everything is read before anything is swapped in, so readers only ever see complete copies.
  std::optional<TokenCache> tokens;
  if (opts_.cache_tokens) {
    const auto submission = ZV_TRY(required_objects<client::mog::Token>(mog, "Mog token"));
    const auto api_tokens = ZV_TRY(required_objects<client::mog::ApiToken>(mog, "Mog ApiToken"));
    tokens = TokenCacheBuilder::join_mog(scopes, submission, api_tokens).build();
  }
  std::optional<DeduplicationCache> deduplication;
  if (opts_.cache_deduplication) {
    const auto rules =
        ZV_TRY(required_objects<client::mog::Deduplication>(mog, "Mog Deduplication"));
    const auto settings = ZV_TRY(required_objects<client::mog::ProjectDeduplicationSettings>(
        mog, "Mog ProjectDeduplicationSettings"));
    deduplication = DeduplicationCache::join_mog(scopes, rules, settings);
  }
  // Only the kinds enabled in opts_ are replaced; the other part of `data` keeps what the file or
  // a snapshot gave it.
  if (tokens) {
    cache.data.replace_tokens(std::move(*tokens));
  }
  if (deduplication) {
    cache.data.replace_deduplication(std::move(*deduplication));
  }
  return {};
}

template <class Channel>
void MogCacheMaintainer::dispatch(Channel& channel) {
  const auto user = user_.lock();
  if (!user) {
    return;
  }
  // One pair per available universe, e.g. server S serving "a" and "b" gives (S,"a") and (S,"b");
  // the limiter, keyed by S's URL, decides whether the second still runs.
  std::vector<UpdatePair> pairs;
  for (const auto& [name, universe] : user->get_available_universes()) {
    pairs.emplace_back(universe.ombrexd, name);
  }
  // A fresh random seed each round varies which server's pairs reach the workers first.
  std::ranges::shuffle(pairs, std::mt19937_64(std::random_device{}()));
  for (auto& pair : pairs) {
    // When send fails, the rest of this round is dropped.
    if (!channel.send(std::move(pair))) {
      return;
    }
  }
}

bool MogCacheMaintainer::pause_between_rounds() {
  const auto pause = utils::duration_jitter(kRoundPauseSeconds, kRoundPauseJitterSeconds);
  std::unique_lock lock(stop_mutex_);
  // The predicate form returns true once stopping_ is set, so this is true only when the full
  // pause passed without a stop; notify_all in stop() cuts the pause short.
  return !stop_changed_.wait_for(lock, pause, [&] { return stopping_; });
}

void MogCacheMaintainer::run_update_loop() {
  // The first pause comes before any worker starts; a stop during it goes straight to setting
  // loop_ended_.
  if (pause_between_rounds()) {
    log::info(kTarget, "Entering MogCacheMaintainer coordinator update loop");
    WorkChannel<UpdatePair> channel(kChannelCapacity);
    // Declared after `channel`, so these jthreads are joined on destruction before the channel
    // they reference is destroyed.
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < config_.parallel_updates; ++i) {
      workers.emplace_back([this, &channel] {
        auto work = [&] {
          // Each worker handles one pair at a time until receive returns an empty value.
          while (auto pair = channel.receive()) {
            update_pair(pair->first, pair->second);
          }
        };
        utils::run_guarded("MOG maintainer worker", work);
      });
    }
    do {
      dispatch(channel);
    } while (pause_between_rounds());
    // Closing the channel lets the workers' receive loops end; they are joined at the end of this
    // block, before loop_ended_ is set.
    channel.close();
  }
  std::lock_guard lock(stop_mutex_);
  // Set under stop_mutex_ and announced so that stop() can return only after the workers have been
  // joined.
  loop_ended_ = true;
  stop_changed_.notify_all();
}

void MogCacheMaintainer::stop() {
  std::unique_lock lock(stop_mutex_);
  stopping_ = true;
  stop_changed_.notify_all();
  stop_changed_.wait(lock, [&] { return loop_ended_; });
}

Result<std::shared_ptr<MogCacheMaintainer>> spawn_maintainer_thread(
    std::filesystem::path cachedir, MogCacheMaintainerConfig config, MogCacheMaintainerOptions opts,
    std::shared_ptr<const CacheUserInterface> user) {
  // With both options off, an update would fetch only universes and projects, so the start is
  // refused.
  if (!opts.cache_tokens && !opts.cache_deduplication) {
    return fail("Nothing to cache: all optional MOG objects disabled");
  }
  log::debug(kTarget, "Loading MOG caches from {}", cachedir.string());
  MogCacheMaintainer::CacheMap caches;
  for (const auto& [name, universe] : user->get_available_universes()) {
    // Several universes may share a server; only the first loads its file, keyed by the URL
    // string.
    if (!caches.contains(universe.ombrexd.str())) {
      caches.emplace(universe.ombrexd.str(), Cache::load(cachedir, universe.ombrexd));
    }
  }
  auto maintainer = std::make_shared<MogCacheMaintainer>(std::move(cachedir), config, opts,
                                                         std::move(user), std::move(caches));
  // The thread's lambda holds its own shared_ptr, so the maintainer lives as long as the loop even
  // if the caller drops the one returned.
  ZV_TRY(utils::spawn_guarded_thread("MOG maintainer",
                                     [maintainer] { maintainer->run_update_loop(); }));
  return maintainer;
}

}  // namespace zv::service::mog_cache
