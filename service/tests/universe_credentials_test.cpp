/*
 * Checks that find_universe_credentials pairs a cached universe with the login cached for its
 * query server, and returns nothing when either of the two is missing.
 */
#include "service/src/universe_credentials.hpp"

#include <chrono>

#include <gtest/gtest.h>

namespace zv::service {
namespace {

using namespace std::chrono_literals;

utils::Url url(std::string_view text) {
  return utils::Url::parse(text).value();
}

TEST(UniverseCredentials, NeedBothTheUniverseAndALoginToItsQueryServer) {
  client::OmbrexdSessionCache cache;
  cache.ombrexds.emplace(url("http://qs.example/"),
                         client::Ombrexd{.session_token = "tok", .last_login_time = {}});
  const auto universe = [](std::string_view ombrexd) {
    return client::OmbrexdUniverse{.ombrexd = url(ombrexd),
                                   .console_url = url("https://console.example/"),
                                   .projects = {"p"},
                                   .last_heartbeat = {}};
  };
  // This universe names its server without the trailing slash that the login's key has, yet it
  // still finds the login. The credentials carry the key's form of the URL.
  cache.universes.emplace("served", universe("http://qs.example"));
  cache.universes.emplace("orphan", universe("http://elsewhere.example/"));

  EXPECT_EQ(find_universe_credentials(cache, "served"),
            (UniverseCredentials{.url = url("http://qs.example/"),
                                 .console_url = url("https://console.example/"),
                                 .session_token = "tok"}));
  // The "orphan" universe's server has no login, and "unknown" is not in the cache at all. Both
  // give nullopt.
  EXPECT_EQ(find_universe_credentials(cache, "orphan"), std::nullopt);
  EXPECT_EQ(find_universe_credentials(cache, "unknown"), std::nullopt);
}

}  // namespace
}  // namespace zv::service
