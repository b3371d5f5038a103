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
  const std::vector<Case> cases = {
      {{}, {"ok", "ok", "ok"}},
      {{.failure_rate = 1}, {"500 error object", "500 error object"}},
      {{.failure_rate = 0.5, .failure_mode = FailureMode::Http500},
       {"ok", "500 other", "ok", "500 other"}},
      {{.failure_rate = 0.25},
       {"ok", "ok", "ok", "500 error object", "ok", "ok", "ok", "500 error object"}},
  };
  for (const Case& c : cases) {
    FaultInjector injector(FaultSettings{});
    injector.set(c.settings);
    std::vector<std::string> outcomes;
    for (std::size_t query = 0; query < c.outcomes.size(); ++query) {
      outcomes.push_back(outcome(injector));
    }
    EXPECT_EQ(outcomes, c.outcomes) << c.settings.to_json().dump();
  }
}

TEST(FaultInjector, NewSettingsStartCountingAfresh) {
  FaultInjector injector(FaultSettings{.failure_rate = 0.5});
  EXPECT_EQ(outcome(injector), "ok");
  injector.set(FaultSettings{.failure_rate = 0.5});
  EXPECT_EQ(outcome(injector), "ok");
  EXPECT_EQ(outcome(injector), "500 error object");
  EXPECT_EQ(injector.injected(), 1u);
}

TEST(FaultInjector, WaitsForTheDelayBeforeAnswering) {
  FaultInjector injector(FaultSettings{.delay = std::chrono::milliseconds(150)});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(injector.before_answer());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

}  // namespace
}  // namespace zv::fake_ombrexd
