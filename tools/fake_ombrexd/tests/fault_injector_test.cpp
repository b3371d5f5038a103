/*
 * Tests FaultInjector and FaultSettings by building an injector, applying settings, and then
 * asking before_answer or down whether a query is answered, failed, or held back. The outcome
 * helper turns before_answer's optional failure into a short string, so a whole sequence of
 * queries can be compared in one expectation. The tests cover how failures spread evenly at the
 * configured rate, how counting restarts on each set, how outages are timed from the time given to
 * set, how settings are read from JSON, and how the delay is waited out.
 */
#include "tools/fake_ombrexd/src/fault_injector.hpp"

#include <string>
#include <vector>

#include "client/src/response.hpp"
#include "utils/src/json/json_reader.hpp"

#include <gtest/gtest.h>

namespace zv::fake_ombrexd {
namespace {

// "ok" for an answered query, else the status and whether the body is the error object.
std::string outcome(FaultInjector& injector) {
  const auto failure = injector.before_answer();
  if (!failure) {
    return "ok";
  }
  // The body counts as the error object only when the client's reader for non-content service
  // errors accepts it, so the failure form can be told apart without comparing exact text.
  const bool error_object =
      json::read_document(failure->body, client::read_non_content_service_response_error)
          .has_value();
  return std::to_string(failure->status) + (error_object ? " error object" : " other");
}

TEST(FaultInjector, FailsAnEvenShareOfQueriesInTheChosenForm) {
  struct Case {
    FaultSettings settings;
    std::vector<std::string> outcomes;
  };
  // Rate 0.5 fails every second query and 0.25 fails the fourth and the eighth, so failures land
  // evenly rather than at random. The default form is 500 with the error object, Http500 gives 500
  // with some other body, and Garbage answers 200 with a body that is not the error object.
  const std::vector<Case> cases = {
      {{}, {"ok", "ok", "ok"}},
      {{.failure_rate = 1}, {"500 error object", "500 error object"}},
      {{.failure_rate = 0.5, .failure_mode = FailureMode::Http500},
       {"ok", "500 other", "ok", "500 other"}},
      {{.failure_rate = 0.25},
       {"ok", "ok", "ok", "500 error object", "ok", "ok", "ok", "500 error object"}},
      {{.failure_rate = 1, .failure_mode = FailureMode::Garbage}, {"200 other", "200 other"}},
  };
  for (const Case& c : cases) {
    // Each case starts from default settings and switches with set, so set is exercised as well as
    // the constructor.
    FaultInjector injector(FaultSettings{});
    injector.set(c.settings);
    std::vector<std::string> outcomes;
    for (std::size_t query = 0; query < c.outcomes.size(); ++query) {
      outcomes.push_back(outcome(injector));
    }
    // The settings' JSON dump names the case that failed.
    EXPECT_EQ(outcomes, c.outcomes) << c.settings.to_json().dump();
  }
}

// At rate 0.5 the first query passes. set restarts the count, so the next query passes again and
// only the one after it fails, which leaves injected at exactly one.
TEST(FaultInjector, NewSettingsStartCountingAfresh) {
  FaultInjector injector(FaultSettings{.failure_rate = 0.5});
  EXPECT_EQ(outcome(injector), "ok");
  injector.set(FaultSettings{.failure_rate = 0.5});
  EXPECT_EQ(outcome(injector), "ok");
  EXPECT_EQ(outcome(injector), "500 error object");
  EXPECT_EQ(injector.injected(), 1u);
}

TEST(FaultInjector, IsDownForTheGivenTimeFromWhenTheSettingsAreSet) {
  using std::chrono::milliseconds;
  // A fixed time point makes the outage checks independent of the real clock.
  const auto start = FaultInjector::SteadyClock::time_point(std::chrono::hours(1));
  FaultInjector injector(FaultSettings{}, start);
  EXPECT_FALSE(injector.down(start));

  injector.set(FaultSettings{.down_for = milliseconds(30'000)}, start + milliseconds(1000));
  EXPECT_TRUE(injector.down(start + milliseconds(1000)));
  // An outage set at 1000 ms for 30000 ms is still down at 30999 and over at 31000, so the end is
  // exclusive.
  EXPECT_TRUE(injector.down(start + milliseconds(30'999)));
  EXPECT_FALSE(injector.down(start + milliseconds(31'000)));

  // New settings without an outage end the one in progress.
  injector.set(FaultSettings{.down_for = milliseconds(30'000)}, start);
  injector.set(FaultSettings{}, start + milliseconds(5));
  EXPECT_FALSE(injector.down(start + milliseconds(10)));
}

TEST(FaultSettings, ReadsTheOutageInSecondsAndRefusesWhatIsNoDuration) {
  // down_for is read in seconds, so 2.5 becomes 2500 ms and is written back as 2.5.
  auto read =
      json::read_document(R"({"down_for": 2.5, "failure_mode": "garbage"})", FaultSettings::read);
  ASSERT_TRUE(read) << read.error().debug();
  EXPECT_EQ(read->down_for, std::chrono::milliseconds(2500));
  EXPECT_EQ(read->failure_mode, FailureMode::Garbage);
  EXPECT_EQ(read->to_json()["down_for"], 2.5);
  EXPECT_EQ(read->to_json()["failure_mode"], "garbage");
  // A negative number, a text duration, 100000 seconds and an unknown failure mode are all
  // refused.
  for (const char* bad : {R"({"down_for": -1})", R"({"down_for": "30s"})",
                          R"({"down_for": 100000})", R"({"failure_mode": "loud"})"}) {
    EXPECT_FALSE(json::read_document(bad, FaultSettings::read)) << bad;
  }
}

TEST(FaultInjector, WaitsForTheDelayBeforeAnswering) {
  FaultInjector injector(FaultSettings{.delay = std::chrono::milliseconds(150)});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(injector.before_answer());
  // before_answer blocks for at least the delay and then answers normally.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

}  // namespace
}  // namespace zv::fake_ombrexd
