/*
 * Tests LoopHealth, which compares the time since each watched loop's last pass with that loop's
 * limit. It builds a JSON report with an overall flag, the names of failing loops and per-loop
 * details. The health endpoint maps that report to an HTTP status. The test owns the gauges and
 * passes them by pointer, so marking a gauge after construction changes the next report.
 */
#include "alerts/src/health/loop_health.hpp"

#include <optional>
#include <string>
#include <vector>

#include "alerts/src/api/health_endpoint.hpp"

#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

// Gauges of one watched loop, marked by each case.
struct LoopGauges {
  // Marked with the time of a loop's last pass; if it is never marked, the loop has never passed.
  zv::circonus::SinceGauge last_pass;
  zv::circonus::GaugeMetric overdue;
  zv::circonus::GaugeMetric backlog;
};

// A loop is healthy while now minus its last pass is at most the limit: 2000 - 1940 = 60 passes
// and 61 fails. A loop that never passed is measured from first_pass_due instead. At 2045 that
// time is still ahead, 2000 - 1950 = 50 passes, and 2000 - 1900 = 100 fails.
TEST(LoopHealth, JudgesEachLoopFromItsLastPassOrFromWhenItsFirstPassFellDue) {
  struct Case {
    std::string name;
    double first_pass_due;
    std::optional<double> last_pass;
    double now;
    bool healthy;
  };
  // Limit 60 s throughout.
  for (const Case& c : std::vector<Case>{
           {"passed just now", 1000, 1990, 2000, true},
           {"passed exactly at the limit", 1000, 1940, 2000, true},
           {"passed beyond the limit", 1000, 1939, 2000, false},
           {"never passed, first pass not due yet", 2045, std::nullopt, 2000, true},
           {"never passed, within the limit of its first pass", 1950, std::nullopt, 2000, true},
           {"never passed, beyond the limit of its first pass", 1900, std::nullopt, 2000, false},
       }) {
    LoopGauges gauges;
    if (c.last_pass) {
      gauges.last_pass.mark(*c.last_pass);
    }
    // Only the last-pass gauge is given; the overdue and backlog gauges are left out.
    const LoopHealth health({{.name = "alert_evaluation",
                              .limit_seconds = 60,
                              .first_pass_due = c.first_pass_due,
                              .last_pass = &gauges.last_pass}});
    const HealthReport report = health.report(c.now);
    EXPECT_EQ(report.healthy, c.healthy) << c.name;
    EXPECT_EQ(report.body["loops"]["alert_evaluation"]["healthy"], c.healthy) << c.name;
    EXPECT_EQ(report.body["failing"].size(), c.healthy ? 0U : 1U) << c.name;
  }
}

TEST(LoopHealth, NamesTheFailingLoopAndReportsEveryLoopsGauges) {
  LoopGauges evaluation;
  LoopGauges retention;
  evaluation.last_pass.mark(990);
  evaluation.overdue.set(12.5);
  evaluation.backlog.set(3);
  retention.last_pass.mark(900);
  const LoopHealth health({
      {.name = "alert_evaluation",
       .limit_seconds = 60,
       .first_pass_due = 0,
       .last_pass = &evaluation.last_pass,
       .overdue_seconds = &evaluation.overdue,
       .backlog = &evaluation.backlog},
      {.name = "retention",
       .limit_seconds = 30,
       .first_pass_due = 0,
       .last_pass = &retention.last_pass},
  });
  const HealthReport report = health.report(1000);
  EXPECT_FALSE(report.healthy);
  // Evaluation is 1000 - 990 = 10 s past its last pass, within its 60 s limit. Retention is 100 s
  // past, beyond its 30 s limit, so it alone fails. Numbers print as doubles, and overdue_seconds
  // and backlog appear only for the loop given those gauges.
  EXPECT_EQ(
      report.body.dump(),
      R"({"healthy":false,"failing":["retention"],"loops":{)"
      R"("alert_evaluation":{"healthy":true,"last_pass":990.0,"seconds_since_last_pass":10.0,)"
      R"("limit_seconds":60.0,"overdue_seconds":12.5,"backlog":3.0},)"
      R"("retention":{"healthy":false,"last_pass":900.0,"seconds_since_last_pass":100.0,)"
      R"("limit_seconds":30.0}}})");

  // An unhealthy report answers 503 with the report's JSON as the body. Re-marking retention at
  // 995 puts it 5 s from its last pass, and the answer becomes 200.
  const auto response = api::health_endpoint::health_response(health, 1000);
  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(response.body, report.body.dump());
  retention.last_pass.mark(995);
  EXPECT_EQ(api::health_endpoint::health_response(health, 1000).status, 200);
}

TEST(LoopHealth, WithNoLoopWatchedIsHealthy) {
  // With no loops nothing can fail, so the report is healthy with an empty failing list and an
  // empty loops object.
  const HealthReport report = LoopHealth().report(1000);
  EXPECT_TRUE(report.healthy);
  EXPECT_EQ(report.body.dump(), R"({"healthy":true,"failing":[],"loops":{}})");
}

}  // namespace
}  // namespace zanvil::alerts
