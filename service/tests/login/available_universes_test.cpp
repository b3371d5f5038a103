/*
 * Tests heartbeat_cutoff and available_universes: the cutoff is now minus the timeout, absent when
 * that would fall before the clock's origin, and a universe stays available when its heartbeat is
 * at or after the cutoff.
 */
#include "service/src/login/available_universes.hpp"

#include <chrono>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::service {
namespace {

using namespace std::chrono_literals;
using utils::Clock;
using utils::Duration;

// Every universe built here shares the same URLs and project, so only the heartbeat differs.
client::OmbrexdUniverse confirmed_at(Clock::time_point heartbeat) {
  return client::OmbrexdUniverse{.ombrexd = utils::Url::parse("http://qs.example/").value(),
                                 .console_url = utils::Url::parse("http://qs.example/").value(),
                                 .projects = {"p"},
                                 .last_heartbeat = heartbeat};
}

Clock::time_point at(Duration since_epoch) {
  return Clock::time_point(since_epoch);
}

TEST(HeartbeatCutoff, IsNowMinusTheTimeoutUnlessThatPrecedesTheClockOrigin) {
  struct Case {
    Duration now;
    Duration timeout;
    std::optional<Duration> cutoff;
  };
  for (const Case& c : {
           // 2000-1200 gives 800; 1200-1200 gives exactly the origin and still counts; 1199-1200
           // would be -1s, so none; a maximal timeout gives none without overflowing; a zero
           // timeout gives now.
           Case{2000s, 1200s, 800s},
           Case{1200s, 1200s, 0s},
           Case{1199s, 1200s, std::nullopt},
           Case{1s, Duration::max(), std::nullopt},
           Case{1200s, 0s, 1200s},
       }) {
    const auto cutoff = heartbeat_cutoff(at(c.now), c.timeout);
    ASSERT_EQ(cutoff.has_value(), c.cutoff.has_value()) << c.now.count();
    if (c.cutoff) {
      EXPECT_EQ(*cutoff, at(*c.cutoff)) << c.now.count();
    }
  }
}

// The cutoff is now minus 1200s; one nanosecond older is enough to drop an entry, so the
// comparison is inclusive at nanosecond resolution.
TEST(AvailableUniverses, KeepsAHeartbeatExactlyAtTheCutoffAndDropsOneANanosecondOlder) {
  const auto now = at(1'700'000'000s);
  const UniverseMap universes = {
      {"fresh", confirmed_at(now)},
      {"at_cutoff", confirmed_at(now - 1200s)},
      {"stale", confirmed_at(now - 1200s - 1ns)},
  };
  const UniverseMap available = available_universes(universes, now, 1200s);
  EXPECT_THAT(available, ::testing::UnorderedElementsAre(::testing::Key("fresh"),
                                                         ::testing::Key("at_cutoff")));
  // Kept entries come back unchanged, not rebuilt.
  EXPECT_EQ(available.at("at_cutoff"), universes.at("at_cutoff"));
}

// At 10s a 1200s timeout has no cutoff, so even a heartbeat at the origin is kept.
TEST(AvailableUniverses, KeepsEveryUniverseWhenTheCutoffPrecedesTheClockOrigin) {
  const UniverseMap universes = {{"old", confirmed_at(at(0s))}, {"new", confirmed_at(at(5s))}};
  EXPECT_EQ(available_universes(universes, at(10s), 1200s), universes);
}

}  // namespace
}  // namespace zv::service
