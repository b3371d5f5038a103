/*
 * Tests the maintainer that copies tokens and deduplication rules from query servers into
 * per-server caches, publishes them for readers and saves them as per-host files. A fake query
 * server described by kDescription serves the data. Each service gets a hand-built session cache,
 * and every client request passes a RequestGate that can hold requests to freeze a refresh
 * halfway. Tests either drive refreshes one at a time with update_pair on a maintainer that has no
 * loop, or spawn the background loop and poll with eventually. Spawned maintainers are stopped and
 * the gate opened in the fixture destructor, so no thread stays blocked after a test.
 */
#include "service/src/mog_cache/mog_cache_maintainer.hpp"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "circonus/src/metrics_registry.hpp"
#include "client/src/mog/mog_client.hpp"
#include "service/src/launch_service.hpp"
#include "service/tests/test_service.hpp"
#include "testsupport/src/scoped_env.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "tools/fake_ombrexd/src/fake_server.hpp"
#include "utils/src/log.hpp"

#include <gtest/gtest.h>

namespace zv::service::mog_cache {
namespace {

using client::tokens::Token;
using service_testing::TestService;
using zv::testing::ScopedEnv;
using zv::testing::TempDir;

// One universe with two projects; "ada" may read and change every object of it.
constexpr std::string_view kDescription = R"({
  "universes": [{"id": 1, "name": "u", "projects": [
    {"pid": 1, "name": "p",
     "tokens": [{"id": "submit-p"}, {"id": "gone-p", "deleted": 1}],
     "api_tokens": [{"id": "api-p", "capabilities": "error:post", "metadata": null},
                    {"id": "api-off", "capabilities": "query:post",
                     "metadata": {"disabled": true}}],
     "deduplication": [{"name": "first", "id": 1, "languages": null, "platforms": null,
                        "enabled": 1, "rules": "[]", "priority": 2}],
     "deduplication_settings": {"mode": "strict"}},
    {"pid": 2, "name": "q", "tokens": [{"id": "submit-q"}]}]}],
  "users": [{"id": 1, "name": "ada", "universe": "u", "tokens": ["ada-token"],
             "access": {"u": {"*": "admin"}}}],
  "data": {"rate": 0}
})";
// Must match the token listed for user "ada" in kDescription; the session cache and the direct
// modification client both authenticate with it.
constexpr std::string_view kUserToken = "ada-token";

// Holds every query-server request at a gate while it is closed; tells when one waits there.
class RequestGate final : public client::Middleware {
 public:
  // Counts requests that arrive while the gate is closed, wakes any waiter, then blocks until the
  // gate opens. It returns no response of its own, so the request goes on unchanged once released.
  Result<std::optional<client::RawResponse>> intercept(client::RawRequestArgs&) const override {
    std::unique_lock lock(mutex_);
    // Requests passing an open gate are not counted, so the count only reports held requests.
    waiting_ += closed_ ? 1 : 0;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !closed_; });
    return std::nullopt;
  }
  void close() { set_closed(true); }
  void open() { set_closed(false); }
  // Waits until a request is held at the closed gate.
  bool wait_for_waiting_request() {
    std::unique_lock lock(mutex_);
    // Gives up after 30 seconds and returns false if no request was held by then.
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ > 0; });
  }

 private:
  // The count is reset on every open and close, so a wait only sees requests held since the latest
  // change.
  void set_closed(bool closed) {
    std::lock_guard lock(mutex_);
    closed_ = closed;
    waiting_ = 0;
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  // Mutable because intercept is const but must count and wait under the lock.
  mutable int waiting_ = 0;
  bool closed_ = false;
};

// Polls `condition` for up to 30 seconds.
bool eventually(const std::function<bool()>& condition) {
  // Checks every 50 ms and once more after the deadline, so a condition that turns true during the
  // last sleep still counts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

class MogCacheMaintainerTest : public ::testing::Test {
 protected:
  MogCacheMaintainerTest() {
    // Non-fatal checks, so a bad description or a failed start shows its error, and the
    // dereferences below then fail the test.
    auto description = json::read_document(kDescription, fake_ombrexd::Description::read);
    EXPECT_TRUE(description) << description.error().debug();
    auto server = fake_ombrexd::FakeServer::start(std::move(*description),
                                                  {.trickle = false, .log_requests = false});
    EXPECT_TRUE(server) << server.error().debug();
    ombrexd_ = std::move(*server);
    url_ = utils::Url::parse(ombrexd_->url()).value();
  }

  ~MogCacheMaintainerTest() override {
    // Stopped before the gate opens, so a loop released from the gate finds itself stopped.
    for (const auto& maintainer : started_) {
      maintainer->stop();
    }
    gate_->open();
  }

  // A framework service logged in to the substitute query server (as "ada"), refreshing
  // without a pause between two refreshes of a server unless `interval` says otherwise.
  std::shared_ptr<TestService> start_service(std::optional<MogCacheMaintainerOptions> opts,
                                             std::string_view interval = "0s") {
    // Doubled braces are fmt escapes for literal JSON braces; the interval is substituted and
    // jitter is zero, so the interval decides alone whether a refresh may run.
    auto init = service_testing::test_options(
        dir_, fmt::format(R"({{"mog_cache_maintainer": {{"ombrexd_update_interval": "{}",
                              "ombrexd_update_interval_jitter": "0s"}}}})",
                          interval));
    init.common.mog_cache_init_opts = opts;
    // Every query-server client of the service goes through the shared gate.
    init.common.ombrexd_client_middlewares = {gate_};
    auto service = TestService::create("svc", 9000, std::move(init));
    EXPECT_TRUE(service) << service.error().debug();
    client::OmbrexdSessionCache sessions;
    // Stands in for a login: one session for url_ with ada's token, and two universes, "u" and
    // "u-alias", both served by url_, so both map to one server.
    sessions.ombrexds.emplace(url_, client::Ombrexd{std::string(kUserToken), utils::Clock::now()});
    for (const char* universe : {"u", "u-alias"}) {
      sessions.universes.emplace(universe,
                                 client::OmbrexdUniverse{url_, url_, {}, utils::Clock::now()});
    }
    (*service)->replace_session_cache(std::move(sessions));
    return *service;
  }

  std::shared_ptr<MogCacheMaintainer> spawn(const std::shared_ptr<TestService>& service) {
    spawn_mog_cache_maintainer(service);
    auto maintainer = service->mog_cache_maintainer();
    // Recorded so the destructor stops it even when the test fails early.
    started_.push_back(maintainer);
    return maintainer;
  }

  // A maintainer without its update loop, for driving refreshes one by one.
  std::shared_ptr<MogCacheMaintainer> idle_maintainer(const std::shared_ptr<TestService>& service,
                                                      MogCacheMaintainerOptions opts = {
                                                          .cache_tokens = true,
                                                          .cache_deduplication = true}) {
    // Built directly with an empty cache map, so nothing is loaded from disk and no loop runs;
    // both kinds are cached unless the caller says otherwise.
    return std::make_shared<MogCacheMaintainer>(
        cachedir(), service->config().service_config.mog_cache_maintainer, opts, service,
        MogCacheMaintainer::CacheMap{});
  }

  std::filesystem::path cachedir() const { return dir_ / "data" / "mog_cache"; }
  // The file name uses the host only, so the fake server's port does not appear; see the file-name
  // test below.
  std::filesystem::path cache_file() const { return cachedir() / "127.0.0.1.json"; }

  std::shared_ptr<const client::tokens::TokenCache> tokens(const MogCacheMaintainer& maintainer) {
    const auto cache = maintainer.find_cache(url_);
    // Null when no cache exists yet for url_, letting polls start before the first refresh.
    return cache ? cache->data.tokens() : nullptr;
  }

  // Changes one object on the query server as the user would.
  void modify_on_server(std::string type, std::map<std::string, json::Json> key,
                        json::Json fields) {
    // Changes the object directly on the server with ada's token, outside the service and its
    // caches, so only a refresh can make the maintainer see it.
    client::mog::MogClient mog(url_, std::string(kUserToken));
    mog.add_action(client::mog::MogAction::modify(std::move(type), std::move(key), fields));
    client::Cache clients({}, {});
    const auto api = clients.get_ombrexd_client("test").value();
    const auto ran = mog.run_request(*api);
    // These assertions end only this helper; the calling test carries on.
    ASSERT_TRUE(ran) << ran.error().debug();
    ASSERT_EQ(mog.modify_results().size(), 1u);
  }

  // Counts configuration-object requests the fake server has received, one per refresh of a
  // server.
  std::uint64_t mog_requests() { return ombrexd_->state().stats.mog_requests.load(); }

  ScopedEnv testing_{"ZANVIL_SERVICE_TESTING", "1"};
  TempDir dir_;
  std::unique_ptr<fake_ombrexd::FakeServer> ombrexd_;
  // Placeholder replaced in the constructor by the fake server's real address.
  utils::Url url_ = utils::Url::parse("http://127.0.0.1/").value();
  std::shared_ptr<RequestGate> gate_ = std::make_shared<RequestGate>();
  std::vector<std::shared_ptr<MogCacheMaintainer>> started_;
};

TEST_F(MogCacheMaintainerTest, RefreshFillsTheCachesAndWritesThemToTheServersFile) {
  const auto service = start_service(std::nullopt);
  const auto maintainer = idle_maintainer(service);
  maintainer->update_pair(url_, "u");

  const auto cache = maintainer->find_cache(url_);
  ASSERT_NE(cache, nullptr);
  const client::OmbrexScope p("u", "p");
  const client::OmbrexScope q("u", "q");
  using client::tokens::ApiToken;
  using client::tokens::Submission;
  // Five tokens: a deleted submission token and a disabled API token are kept with enabled set to
  // false, and tokens from both projects are scoped to their own project.
  const std::unordered_map<std::string, Token> expected = {
      {"submit-p", {Submission{}, {p}, true}},
      {"gone-p", {Submission{}, {p}, false}},
      {"submit-q", {Submission{}, {q}, true}},
      {"api-p", {ApiToken{"error:post"}, {p}, true}},
      {"api-off", {ApiToken{"query:post"}, {p}, false}},
  };
  EXPECT_EQ(cache->data.tokens()->tokens, expected);
  const auto dedup = cache->data.deduplication();
  ASSERT_EQ(dedup->callstack_rules.count(p), 1u);
  EXPECT_EQ(dedup->callstack_rules.at(p).at(0).deduplication.name, "first");
  // The project's settings object is held as its compact JSON text.
  EXPECT_EQ(dedup->deduplication_settings.at(p).project_deduplication_settings.configuration,
            R"({"mode":"strict"})");

  struct stat info {};
  ASSERT_EQ(::stat(cache_file().c_str(), &info), 0);
  // Only the permission bits are compared: owner read and write, nothing else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream file(cache_file());
  const auto written = json::Json::parse(file);
  EXPECT_EQ(written.at("tokens").size(), 5u);
  EXPECT_TRUE(written.contains("callstack_rules"));
  EXPECT_TRUE(written.contains("deduplication_settings"));
}

TEST_F(MogCacheMaintainerTest, OnlyTheChosenKindsAreAskedFor) {
  const auto service = start_service(std::nullopt);
  // With only tokens chosen, deduplication is never fetched: its rules stay empty and the file
  // lacks the key.
  const auto maintainer = idle_maintainer(service, {.cache_tokens = true});
  maintainer->update_pair(url_, "u");
  const auto cache = maintainer->find_cache(url_);
  EXPECT_EQ(cache->data.tokens()->tokens.size(), 5u);
  EXPECT_TRUE(cache->data.deduplication()->callstack_rules.empty());
  std::ifstream file(cache_file());
  EXPECT_FALSE(json::Json::parse(file).contains("callstack_rules"));
}

TEST_F(MogCacheMaintainerTest, OneServerIsRefreshedOncePerIntervalWhateverItsUniverses) {
  // A one-hour interval, so a second refresh of the same server within the test must be skipped.
  const auto service = start_service(std::nullopt, "1h");
  const auto maintainer = idle_maintainer(service);
  const auto before = mog_requests();
  maintainer->update_pair(url_, "u");
  maintainer->update_pair(url_, "u");
  // "u-alias" maps to the same server, so it shares the limit with "u" and adds no request.
  maintainer->update_pair(url_, "u-alias");
  EXPECT_EQ(mog_requests() - before, 1u);
}

TEST_F(MogCacheMaintainerTest, AFailedRefreshWaitsForTheIntervalToo) {
  const auto service = start_service(std::nullopt, "1h");
  client::OmbrexdSessionCache sessions = service->get_session_cache();
  // An invalid session token makes the refresh request fail.
  sessions.ombrexds.begin()->second.session_token = "not-a-session";
  service->replace_session_cache(std::move(sessions));
  const auto maintainer = idle_maintainer(service);
  log::LogCapture capture;
  const auto before = mog_requests();
  maintainer->update_pair(url_, "u");
  maintainer->update_pair(url_, "u");
  // The failed attempt still uses up the interval: the second call sends nothing and the failure
  // is logged once.
  EXPECT_EQ(mog_requests() - before, 1u);
  EXPECT_EQ(capture.count("Unable to update MOG cache for ombrexd at " + url_.str()), 1u);
  EXPECT_TRUE(maintainer->find_cache(url_)->data.tokens()->tokens.empty());
  // A failed refresh leaves an empty cache and writes no file.
  EXPECT_FALSE(std::filesystem::exists(cache_file()));
}

TEST_F(MogCacheMaintainerTest, BackgroundRefreshFollowsTheServerAndSurvivesARestart) {
  const auto service =
      start_service(MogCacheMaintainerOptions{.cache_tokens = true, .cache_deduplication = true});
  const auto maintainer = spawn(service);
  // The default interval of zero lets the loop refresh repeatedly, so a server-side change shows
  // up on a later pass.
  ASSERT_TRUE(eventually([&] { return tokens(*maintainer)->tokens.size() == 5; }));
  // The copy in memory is published before the file is written.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(cache_file()); }));

  modify_on_server("configuration/token", {{"id", "submit-q"}}, {{"deleted", 1}});
  // Setting deleted to 1 on the server makes the next refresh mark "submit-q" disabled.
  ASSERT_TRUE(eventually([&] { return !tokens(*maintainer)->find("submit-q")->enabled; }));
  maintainer->stop();

  // A restart while the query server is away starts from the file.
  ombrexd_->stop();
  (void)ombrexd_->wait();
  const auto restarted =
      start_service(MogCacheMaintainerOptions{.cache_tokens = true, .cache_deduplication = true});
  const auto reloaded = spawn(restarted);
  const auto loaded = tokens(*reloaded);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->tokens.size(), 5u);
  EXPECT_FALSE(loaded->find("submit-q")->enabled);
  EXPECT_EQ(reloaded->find_cache(url_)->data.deduplication()->callstack_rules.size(), 1u);
}

TEST_F(MogCacheMaintainerTest, ReadersKeepTheOldCopyWhileARefreshIsHeldUp) {
  const auto service = start_service(std::nullopt);
  const auto maintainer = idle_maintainer(service);
  maintainer->update_pair(url_, "u");
  modify_on_server("configuration/token", {{"id", "submit-p"}}, {{"deleted", 1}});

  gate_->close();
  // The refresh blocks inside its request at the closed gate while holding a cache that is not yet
  // updated.
  std::thread refresh([&] { maintainer->update_pair(url_, "u"); });
  ASSERT_TRUE(gate_->wait_for_waiting_request());
  // The refresh now waits inside its request; reading must neither wait for it nor see a
  // partial copy.
  for (int i = 0; i < 1000; ++i) {
    const auto current = tokens(*maintainer);
    ASSERT_EQ(current->tokens.size(), 5u);
    ASSERT_TRUE(current->find("submit-p")->enabled);
  }
  gate_->open();
  refresh.join();
  // Once released, the refresh publishes the new copy, which has "submit-p" disabled.
  EXPECT_FALSE(tokens(*maintainer)->find("submit-p")->enabled);
}

TEST_F(MogCacheMaintainerTest, SnapshotsCarryTokensAndReplaceEveryCache) {
  const auto service = start_service(std::nullopt);
  const auto maintainer = idle_maintainer(service);
  maintainer->update_pair(url_, "u");
  const CacheMaintainerSnapshot snapshot = maintainer->prepare_snapshot();
  ASSERT_EQ(snapshot.cache_snapshots.size(), 1u);
  EXPECT_EQ(snapshot.cache_snapshots[0].url, url_.str());
  EXPECT_EQ(snapshot.cache_snapshots[0].tokens, *tokens(*maintainer));
  const auto text = client::OrderedJson(snapshot).dump();
  // The snapshot must survive a JSON round trip unchanged.
  EXPECT_EQ(CacheMaintainerSnapshot::read(json::Json::parse(text)), snapshot);

  // Another node takes the snapshot over: tokens only, written to its own file.
  TempDir other_dir;
  // A second maintainer in another directory that caches tokens only, as a node that receives the
  // snapshot.
  const auto other = std::make_shared<MogCacheMaintainer>(
      other_dir.path(), MogCacheMaintainerConfig{}, MogCacheMaintainerOptions{.cache_tokens = true},
      service, MogCacheMaintainer::CacheMap{});
  other->apply_snapshot(snapshot);
  const auto copied = other->find_cache(url_);
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(*copied->data.tokens(), *tokens(*maintainer));
  // Deduplication rules are not taken over, because this maintainer does not cache them.
  EXPECT_TRUE(copied->data.deduplication()->callstack_rules.empty());
  EXPECT_TRUE(std::filesystem::exists(other_dir / "127.0.0.1.json"));

  // An empty snapshot removes every cache the maintainer had, instead of merging with them.
  other->apply_snapshot(CacheMaintainerSnapshot{});
  EXPECT_EQ(other->find_cache(url_), nullptr);
  EXPECT_TRUE(other->prepare_snapshot().cache_snapshots.empty());
}

TEST_F(MogCacheMaintainerTest, StartingWithNothingToCacheFails) {
  const auto service = start_service(std::nullopt);
  // Both option kinds default to off here, so there is nothing to cache and the spawn is refused.
  const auto maintainer = spawn_maintainer_thread(cachedir(), {}, {}, service);
  ASSERT_FALSE(maintainer);
  EXPECT_EQ(maintainer.error().message(), "Nothing to cache: all optional MOG objects disabled");
}

TEST_F(MogCacheMaintainerTest, ADamagedFileCostsOnlyTheWarmStart) {
  std::filesystem::create_directories(cachedir());
  // A token entry missing its required fields, so loading the file fails.
  std::ofstream(cache_file()) << R"({"tokens": {"t": {"specific": "Submission"}}})";
  const auto service = start_service(MogCacheMaintainerOptions{.cache_tokens = true});
  log::LogCapture capture;
  const auto maintainer = spawn(service);
  EXPECT_TRUE(capture.contains("Unable to load ombrexd cache for " + url_.str()));
  EXPECT_TRUE(tokens(*maintainer)->tokens.empty());
  // The bad file is only logged; the maintainer starts empty, and the first refresh fills it from
  // the server.
  EXPECT_TRUE(eventually([&] { return tokens(*maintainer)->tokens.size() == 5; }));
}

TEST_F(MogCacheMaintainerTest, TokenCacheCountersAreRegisteredEvenWithoutACache) {
  const auto service = start_service(std::nullopt);
  // Reads the process-wide registry; starting the service alone must register the four token-cache
  // counters at zero.
  const auto registered = circonus::METRICS_REGISTRY().read(
      [](const circonus::MetricsRegistry& registry) { return registry.to_json(); });
  ASSERT_TRUE(registered.contains("token_cache")) << registered.dump();
  EXPECT_EQ(registered.at("token_cache").dump(),
            R"({"auth_errors":0,"universe_mismatches":0,"project_mismatches":0,)"
            R"("capability_mismatches":0})");
}

TEST(MogCacheFile, IsNamedAfterTheServersHost) {
  const std::filesystem::path dir = "/cache";
  // Scheme, port and path are dropped; only the host names the file.
  EXPECT_EQ(Cache::file_path(dir, utils::Url::parse("https://q.example.com:8443/x").value()),
            dir / "q.example.com.json");
  // A URL without a host cannot name a file, so an error is returned instead of a path.
  const auto no_host = Cache::file_path(dir, utils::Url::parse("file:///srv/q").value());
  ASSERT_FALSE(no_host);
  EXPECT_EQ(no_host.error().message(),
            "Ombrexd URL file:///srv/q has no host to name its cache file");
}

TEST(MogCacheRateLimiter, AllowsOneRefreshPerKeyAndInterval) {
  using namespace std::chrono_literals;
  // One-hour interval per key; try_start returns a guard that keeps the key busy while it lives.
  RateLimiter limiter(1h, 0s);
  const auto now = std::chrono::steady_clock::now();
  {
    const auto first = limiter.try_start("http://a/", now);
    ASSERT_TRUE(first);
    // A second start on the same key fails while the first guard is alive.
    EXPECT_FALSE(limiter.try_start("http://a/", now)) << "in progress";
    EXPECT_TRUE(limiter.try_start("http://b/", now)) << "other keys are independent";
  }
  // Released at the end of the scope; 30 minutes later is still inside the interval, but 2 hours
  // is past it.
  EXPECT_FALSE(limiter.try_start("http://a/", now + 30min)) << "within the interval";
  EXPECT_TRUE(limiter.try_start("http://a/", now + 2h)) << "after the interval";
}

}  // namespace
}  // namespace zv::service::mog_cache
