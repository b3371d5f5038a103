/*
 * Unit tests for AuthCache, the store of authorisation answers keyed by location, token and
 * universe parameter. A ManualClock, handed in as the cache's now function, lets each test move
 * time exactly. Each entry is a UniverseAuth whose universe name marks which insert it came from,
 * and found reads that name back, or "-" on a miss. The tests cover the TTL counted from when the
 * query server was asked, distinct keys, least-recently-used eviction, hit and miss metrics, and
 * concurrent use.
 */
#include "service/src/auth/auth_cache.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "service/src/httpd/http_metrics.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zv::service {
namespace {

using namespace std::chrono_literals;
using Clock = AuthCache::Clock;

// ManualClock: the cache's clock, moved by the test.
struct ManualClock {
  Clock::time_point now = Clock::time_point(1h);
  std::function<Clock::time_point()> function() {
    // The lambda captures this, so the ManualClock must outlive the cache; the fixture member
    // does.
    return [this] { return now; };
  }
};

// The defaults give a key with no universe parameter at one fixed location.
AuthCacheKey key(std::string token, std::optional<std::string> universe = std::nullopt,
                 std::string location = "http://qs.example/") {
  return {.location = std::move(location), .token = std::move(token), .universe = universe};
}

// Rights whose universe name tells which entry they came from.
std::shared_ptr<const client::UniverseAuth> rights(std::string name) {
  return std::make_shared<const client::UniverseAuth>(client::UniverseAuth{std::move(name), {}});
}

std::string found(AuthCache& cache, const AuthCacheKey& key) {
  const auto auth = cache.find(key);
  return auth ? auth->universe : "-";
}

class AuthCacheTest : public ::testing::Test {
 protected:
  ManualClock clock_;
};

TEST_F(AuthCacheTest, ASuccessIsReusedForLessThanTheTtlFromWhenTheQueryServerWasAsked) {
  AuthCache cache({.ttl = 5s, .now = clock_.function()});
  EXPECT_EQ(found(cache, key("t")), "-");
  const Clock::time_point asked = clock_.now;
  clock_.now += 1s;  // the round trip
  // The entry is timed from the asking, not the arrival, so it expires at asked + 5s, one second
  // earlier than if it were timed from this insert.
  cache.insert(key("t"), rights("a"), asked);
  EXPECT_EQ(found(cache, key("t")), "a");
  // The entry is found at asked + 5s - 1ns and gone at exactly asked + 5s, so it lives strictly
  // less than the TTL.
  clock_.now = asked + 5s - 1ns;
  EXPECT_EQ(found(cache, key("t")), "a");
  clock_.now = asked + 5s;
  EXPECT_EQ(found(cache, key("t")), "-");
  EXPECT_EQ(cache.size(), 0u);  // the stale entry went with the lookup
}

TEST_F(AuthCacheTest, AnAnswerOlderThanTheTtlWhenItArrivesIsNotStored) {
  AuthCache cache({.ttl = 5s, .now = clock_.function()});
  const Clock::time_point asked = clock_.now;
  // On arrival the answer is exactly 5s old, already at the TTL, so insert drops it.
  clock_.now += 5s;
  cache.insert(key("t"), rights("a"), asked);
  EXPECT_EQ(cache.size(), 0u);
}

TEST_F(AuthCacheTest, ATtlBeyondTheClocksRangeKeepsTheEntry) {
  // Here asked + ttl lies beyond the time_point range, yet the entry is still found a century of
  // manual time later.
  AuthCache cache({.ttl = utils::Duration::max(), .now = clock_.function()});
  cache.insert(key("t"), rights("a"), clock_.now);
  clock_.now += std::chrono::hours(24 * 365 * 100);
  EXPECT_EQ(found(cache, key("t")), "a");
}

TEST_F(AuthCacheTest, LocationTokenAndUniverseParameterEachMakeTheirOwnEntry) {
  AuthCache cache({.ttl = 5s, .now = clock_.function()});
  // No universe and an empty universe are different keys, universe names differ by case, and an
  // embedded NUL byte is part of the token.
  const std::vector<std::pair<AuthCacheKey, std::string>> entries = {
      {key("t"), "no universe"},
      {key("t", ""), "empty universe"},
      {key("t", "u"), "universe u"},
      {key("t", "U"), "universe U"},
      {key("t2"), "other token"},
      {key("t", std::nullopt, "http://other.example/"), "other location"},
      {key(std::string("t\0u", 3)), "token holding a NUL byte"},
  };
  for (const auto& [k, name] : entries) {
    cache.insert(k, rights(name), clock_.now);
  }
  EXPECT_EQ(cache.size(), entries.size());
  for (const auto& [k, name] : entries) {
    EXPECT_EQ(found(cache, k), name);
  }
  EXPECT_EQ(found(cache, key("t3")), "-");
}

TEST_F(AuthCacheTest, TheLeastRecentlyUsedEntryMakesRoomAndAStoredKeyIsReplaced) {
  // Trace with a bound of 3: insert a, b and c; finding a leaves b oldest; d evicts b.
  // Re-inserting c replaces its value and makes it newest, so e then evicts d.
  AuthCache cache({.ttl = 5s, .max_entries = 3, .now = clock_.function()});
  for (const std::string token : {"a", "b", "c"}) {
    cache.insert(key(token), rights(token), clock_.now);
  }
  EXPECT_EQ(found(cache, key("a")), "a");  // now b is the least recently used
  cache.insert(key("d"), rights("d"), clock_.now);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(found(cache, key("b")), "-");
  EXPECT_EQ(found(cache, key("a")), "a");

  cache.insert(key("c"), rights("c again"), clock_.now);  // c becomes the most recent
  cache.insert(key("e"), rights("e"), clock_.now);
  EXPECT_EQ(found(cache, key("d")), "-");
  EXPECT_EQ(found(cache, key("c")), "c again");
  EXPECT_EQ(cache.size(), 3u);
}

TEST_F(AuthCacheTest, LookupsCountAsHitsAndMisses) {
  AuthCache cache({.ttl = 5s, .now = clock_.function()});
  auto& metrics = httpd::http_metrics();
  const std::uint64_t hits = metrics.auth_cache_hits.get();
  const std::uint64_t misses = metrics.auth_cache_misses.get();
  (void)cache.find(key("t"));
  cache.insert(key("t"), rights("a"), clock_.now);
  (void)cache.find(key("t"));
  (void)cache.find(key("t"));
  // One miss before the insert, then two hits. The counters are process-wide, so only the
  // differences are checked.
  EXPECT_EQ(metrics.auth_cache_hits.get() - hits, 2u);
  EXPECT_EQ(metrics.auth_cache_misses.get() - misses, 1u);

  // The two cache counters are the last two metric fields, hits before misses.
  const auto fields = httpd::HttpMetrics::fields();
  EXPECT_EQ(fields[fields.size() - 2].name, std::string_view("auth_cache_hits"));
  EXPECT_EQ(fields[fields.size() - 1].name, std::string_view("auth_cache_misses"));
}

// Many threads storing and finding overlapping keys in a small cache: every answer is the one
// stored for its key, and the bound holds throughout.
TEST_F(AuthCacheTest, ConcurrentUseKeepsEveryEntryWithItsKeyAndTheBound) {
  // Uses the real clock with a one-hour TTL, so nothing expires during the run; 40 tokens sharing
  // 16 slots keep eviction busy.
  AuthCache cache({.ttl = 1h, .max_entries = 16});
  std::atomic<int> wrong = 0;
  std::atomic<int> oversized = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        const std::string token = fmt::format("token-{}", (i * 7 + t) % 40);
        if (const auto auth = cache.find(key(token))) {
          // An entry found for a token must carry that same token as its universe name.
          wrong += auth->universe == token ? 0 : 1;
        } else {
          cache.insert(key(token), rights(token), cache.now());
        }
        oversized += cache.size() > 16 ? 1 : 0;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(oversized, 0);
  // All 40 tokens were inserted, so the cache ends full at its bound of 16.
  EXPECT_EQ(cache.size(), 16u);
}

}  // namespace
}  // namespace zv::service
