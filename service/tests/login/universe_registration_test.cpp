/*
 * Checks how one query server's universe list is merged into the session cache. New universes are
 * stored with the server, console, projects and instant given. Universes on the deleted list are
 * left out, and a known universe only gets a new heartbeat unless its projects or query server
 * change. The operator universe is stored only when the server is the hosted one or a
 * conformance-test id is set in the environment. Every test builds an UniverseRegistration from
 * fixture fields and applies it to the fixture's cache.
 */
#include "service/src/login/universe_registration.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "testsupport/src/scoped_env.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::service {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Key;
using ::testing::Not;
using utils::Clock;

// Unwraps the parse result; tests pass only well-formed URLs.
utils::Url url(std::string_view text) {
  return utils::Url::parse(text).value();
}

// A universe announced with project names only and no per-project details.
client::OmbrexUniverse listed(std::vector<std::string> projects) {
  return client::OmbrexUniverse{.projects_ext = {}, .projects = std::move(projects)};
}

class UniverseRegistrationTest : public ::testing::Test {
 protected:
  // Registers `universes` as announced by the query server at `ombrexd` at instant `now`.
  void register_from(std::string_view ombrexd, std::string_view console, Clock::time_point now) {
    // Borrows the fixture's universe and deleted sets as they stand at each call, so tests change
    // them between calls to simulate later announcements.
    const UniverseRegistration registration{.url = url(ombrexd),
                                            .console_url = url(console),
                                            .universes = universes_,
                                            .deleted = deleted_,
                                            .now = now};
    registration.apply(cache_);
  }

  std::unordered_map<std::string, client::OmbrexUniverse> universes_;
  std::unordered_set<std::string> deleted_;
  client::OmbrexdSessionCache cache_;
  // Unset for every test, so the operator-universe rule depends on the URL alone unless a case
  // sets the variable itself.
  zv::testing::ScopedEnv no_cts_{"_ZANVIL_CTS_ID", std::nullopt};
};

TEST_F(UniverseRegistrationTest, InsertsNewUniversesWithTheirQueryServerConsoleAndProjects) {
  universes_ = {{"u1", listed({"p1", "p2"})}};
  register_from("http://qs.example:81", "https://console.example", Clock::time_point(10s));
  // The stored URLs come back with a trailing slash after parsing, which is why the expected
  // values spell it out.
  EXPECT_EQ(cache_.universes.at("u1"),
            (client::OmbrexdUniverse{.ombrexd = url("http://qs.example:81/"),
                                     .console_url = url("https://console.example/"),
                                     .projects = {"p1", "p2"},
                                     .last_heartbeat = Clock::time_point(10s)}));
}

TEST_F(UniverseRegistrationTest, SkipsUniversesTheQueryServerListsAsDeleted) {
  universes_ = {{"kept", listed({"p"})}, {"gone", listed({"p"})}};
  // "never_listed" is deleted without being announced; it must not appear in the cache or cause an
  // error.
  deleted_ = {"gone", "never_listed"};
  register_from("http://qs.example", "http://qs.example", Clock::time_point(10s));
  EXPECT_THAT(cache_.universes, Contains(Key("kept")));
  EXPECT_THAT(cache_.universes, Not(Contains(Key("gone"))));
  // Size 1 proves the deleted universe was dropped rather than stored with some marker.
  EXPECT_EQ(cache_.universes.size(), 1u);
}

TEST_F(UniverseRegistrationTest, KnownUniverseGetsANewHeartbeatAndFollowsChangedProjects) {
  universes_ = {{"u1", listed({"p1"})}};
  register_from("http://qs.example", "http://console-a.example", Clock::time_point(10s));

  // Same projects and query server: only the heartbeat moves, even with another console.
  register_from("http://qs.example", "http://console-b.example", Clock::time_point(20s));
  EXPECT_EQ(cache_.universes.at("u1").last_heartbeat, Clock::time_point(20s));
  // The console stays the first one: a console change alone does not rewrite the entry.
  EXPECT_EQ(cache_.universes.at("u1").console_url, url("http://console-a.example/"));

  universes_ = {{"u1", listed({"p1", "p2"})}};
  // A changed project list rewrites the whole entry, so the console from this call replaces the
  // old one.
  register_from("http://qs.example", "http://console-b.example", Clock::time_point(30s));
  EXPECT_EQ(cache_.universes.at("u1"),
            (client::OmbrexdUniverse{.ombrexd = url("http://qs.example/"),
                                     .console_url = url("http://console-b.example/"),
                                     .projects = {"p1", "p2"},
                                     .last_heartbeat = Clock::time_point(30s)}));

  // A different query server also rewrites the entry, console included.
  register_from("http://qs2.example", "http://console-c.example", Clock::time_point(40s));
  EXPECT_EQ(cache_.universes.at("u1").ombrexd, url("http://qs2.example/"));
  EXPECT_EQ(cache_.universes.at("u1").console_url, url("http://console-c.example/"));
}

TEST_F(UniverseRegistrationTest,
       OperatorUniverseComesOnlyFromTheHostedQueryServerOrConformanceTests) {
  struct Case {
    std::string ombrexd;
    std::optional<std::string> cts_id;
    bool registered;
  };
  // Cases: a plain host without a test id is refused; the hosted host is accepted, also in upper
  // case and with a port; any test id, even an empty one, accepts a plain host.
  for (const Case& c : {
           Case{"http://qs.example/", std::nullopt, false},
           Case{"https://" + std::string(kHostedOmbrexdHost) + "/", std::nullopt, true},
           Case{"https://OMBREXD.ZANVIL.IO:8443/", std::nullopt, true},
           Case{"http://qs.example/", "", true},
           Case{"http://qs.example/", "run-7", true},
       }) {
    zv::testing::ScopedEnv cts("_ZANVIL_CTS_ID", c.cts_id);
    // Reset for each case so an earlier case's registration cannot make a later one pass.
    cache_ = {};
    universes_ = {{std::string(kHostedUniverse), listed({"p"})}, {"other", listed({"p"})}};
    register_from(c.ombrexd, c.ombrexd, Clock::time_point(10s));
    EXPECT_EQ(cache_.universes.contains(std::string(kHostedUniverse)), c.registered)
        << c.ombrexd << " cts=" << c.cts_id.value_or("(unset)");
    // The non-operator universe is stored in every case, so only the operator rule varies.
    EXPECT_TRUE(cache_.universes.contains("other")) << c.ombrexd;
  }
}

}  // namespace
}  // namespace zv::service
