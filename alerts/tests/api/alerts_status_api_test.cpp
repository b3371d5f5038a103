// GET alerts_status over loopback HTTP: paging like the list of alerts, the latest evaluation
// by id, the 48 half-hour buckets against the per-bucket summary, and the scope.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "alerts/src/api/alerts_status_endpoint.hpp"
#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/tests/api/api_test_helpers.hpp"
#include "alerts/tests/api/api_test_server.hpp"
#include "alerts/tests/api/history_test_data.hpp"
#include "utils/src/time_helpers.hpp"

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zanvil::alerts::api::test {
namespace {

using alerts_status_endpoint::kBucketCount;
using alerts_status_endpoint::kBucketPeriod;
using ::testing::ElementsAre;

// Each test gets a fresh server. HistoryData writes evaluations into that same server's store.
class AlertsStatusApi : public ::testing::Test {
 protected:
  // The only alert of the answer for project "p" (the test fails when there is not one).
  nlohmann::json only_status() const {
    // Sent with the default project, which the existing comment names as "p".
    const ApiAnswer answer = server_.send({.path = "alerts_status"});
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json["values"].size(), 1u) << answer.body;
    // at(0) throws on an empty list, so the test stops instead of reading a missing element.
    return answer.json["values"].at(0);
  }

  // An evaluation of `alert` whose window ends at `end`, with critical and warning counts.
  std::string ending_at(const std::string& alert, double end, std::int64_t critical_triggers,
                        std::int64_t warning_groups) const {
    // The window is the minute that ends at `end`. Critical trigger and group counts are set
    // equal. The warning trigger count is 1 whenever there are warning groups, so ending_at(id, t,
    // 0, 3) gives warning_trigger_count 1 and warning_group_count 3.
    store::NewAlertEvaluation evaluation = evaluation_of(alert, end - 60, end);
    evaluation.critical_trigger_count = critical_triggers;
    evaluation.critical_group_count = critical_triggers;
    evaluation.warning_trigger_count = warning_groups > 0 ? 1 : 0;
    evaluation.warning_group_count = warning_groups;
    return data_.evaluation(evaluation);
  }

  ApiTestServer server_;
  // Declared after server_, so server_ is built first and can be handed to data_.
  HistoryData data_{server_};
};

// What a bucket of the per-bucket summary says of its evaluation, in the status' terms.
nlohmann::json outcome_of(const nlohmann::json& evaluation) {
  // An empty bucket of the summary stays null, matching an empty bucket of the status.
  if (evaluation.is_null()) {
    return nullptr;
  }
  // Only the six members the status reports are kept, so members that only the summary carries do
  // not upset the comparison.
  return {{"evaluated_at", evaluation["evaluated_at"]},
          {"error", evaluation["error"]},
          {"critical_trigger_count", evaluation["critical_trigger_count"]},
          {"critical_group_count", evaluation["critical_group_count"]},
          {"warning_trigger_count", evaluation["warning_trigger_count"]},
          {"warning_group_count", evaluation["warning_group_count"]}};
}

// Same data and expectations as the alerts list: 120 alerts give pages of 100, 20 and 0 by
// default, or 17 of 7, one of 1 and an empty one with limit=7.
TEST_F(AlertsStatusApi, PagesThroughEveryAlertOnceInIdOrderLikeTheListOfAlerts) {
  std::vector<std::string> created;
  for (int i = 0; i < 120; ++i) {
    created.push_back(create(server_, "alerts", alert_body("alert " + std::to_string(i))));
  }
  std::ranges::sort(created);

  const Paged by_default = page_through(server_, "alerts_status", "");
  EXPECT_THAT(by_default.page_sizes, ElementsAre(100, 20, 0));
  EXPECT_EQ(by_default.ids, created);
  const Paged by_seven = page_through(server_, "alerts_status", "limit=7");
  EXPECT_EQ(by_seven.page_sizes.size(), 19u);
  EXPECT_EQ(by_seven.ids, created);

  // An unreadable page token and a negative limit are both refused with 400.
  const ApiAnswer bad_token =
      server_.send({.path = "alerts_status", .extra_query = "page_token=%25%25"});
  EXPECT_EQ(bad_token.status, 400) << bad_token.body;
  const ApiAnswer bad_limit = server_.send({.path = "alerts_status", .extra_query = "limit=-1"});
  EXPECT_EQ(bad_limit.status, 400) << bad_limit.body;
}

TEST_F(AlertsStatusApi, AnAlertNeverEvaluatedHasNoLatestEvaluationAndFortyEightEmptyBuckets) {
  const std::string id = create(server_, "alerts", alert_body("quiet"));
  // The two clock readings bracket the request, so the time of the request lies somewhere between
  // before and after.
  const double before = zv::utils::get_time();
  const ApiAnswer answer = server_.send({.path = "alerts_status"});
  const double after = zv::utils::get_time();
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto in_order = nlohmann::ordered_json::parse(answer.body);
  EXPECT_THAT(member_order(in_order["values"][0].dump()),
              ElementsAre("id", "name", "enabled", "mute_until", "firing", "latest_evaluation",
                          "last_24_hours"));
  const nlohmann::json& status = answer.json["values"][0];
  EXPECT_EQ(status["id"], id);
  EXPECT_EQ(status["name"], "quiet");
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["mute_until"], 0);
  EXPECT_EQ(status["firing"], false);
  EXPECT_TRUE(status["latest_evaluation"].is_null());

  // 24 hours aligned on the half hour, the last bucket holding the time of the request.
  const nlohmann::json& day = status["last_24_hours"];
  EXPECT_THAT(member_order(in_order["values"][0]["last_24_hours"].dump()),
              ElementsAre("start_time", "end_time", "period", "buckets"));
  const std::int64_t start = day["start_time"];
  const std::int64_t end = day["end_time"];
  EXPECT_EQ(start % kBucketPeriod, 0);
  EXPECT_EQ(end - start, 24 * 3600);
  EXPECT_EQ(day["period"], kBucketPeriod);
  // Together with the next check, the request time falls in the last bucket [end - period, end),
  // within the clock readings' tolerance.
  EXPECT_LE(static_cast<double>(end - kBucketPeriod), after);
  EXPECT_GT(static_cast<double>(end), before);
  ASSERT_EQ(day["buckets"].size(), static_cast<std::size_t>(kBucketCount));
  // Buckets are contiguous and in order: bucket k spans start + k × period to start + (k + 1) ×
  // period.
  for (std::int64_t k = 0; k < kBucketCount; ++k) {
    const nlohmann::json& bucket = day["buckets"][k];
    EXPECT_EQ(bucket["start"], start + k * kBucketPeriod);
    EXPECT_EQ(bucket["end"], start + (k + 1) * kBucketPeriod);
    EXPECT_TRUE(bucket["evaluation"].is_null()) << k;
  }
}

TEST_F(AlertsStatusApi, TheLatestEvaluationIsTheOneStoredLastWithItsErrorAndCounts) {
  const std::string id = create(server_, "alerts", alert_body());
  const double now = zv::utils::get_time();
  // Stored first, with its window ending at now - 600.
  ending_at(id, now - 600, 2, 0);
  // Stored last, although its window ended before the first one's.
  data_.evaluation(failed_evaluation_of(id, now - 900, "query failed: 502"));
  {
    auto conn = server_.conn();
    // firing and mute_until are set directly. The fractional 99.5 checks that mute_until comes
    // back unrounded.
    conn->exec(fmt::format("UPDATE alerts SET firing = 1, mute_until = 99.5 WHERE id = '{}'", id));
  }
  const nlohmann::json status = only_status();
  EXPECT_EQ(status["firing"], true);
  EXPECT_EQ(status["mute_until"], 99.5);
  // evaluated_at carries the time given to failed_evaluation_of, and all counts are 0 for the
  // failed evaluation.
  EXPECT_EQ(status["latest_evaluation"], nlohmann::json({{"evaluated_at", now - 900},
                                                         {"error", "query failed: 502"},
                                                         {"critical_trigger_count", 0},
                                                         {"critical_group_count", 0},
                                                         {"warning_trigger_count", 0},
                                                         {"warning_group_count", 0}}));

  // Stored after the failure, so it becomes the latest even though its window ended earlier than
  // both of the others.
  ending_at(id, now - 1200, 0, 3);
  // Each only_status call sends its own request.
  EXPECT_EQ(only_status()["latest_evaluation"]["warning_group_count"], 3);
  EXPECT_TRUE(only_status()["latest_evaluation"]["error"].is_null());
}

TEST_F(AlertsStatusApi, EachBucketHoldsTheEvaluationThePerBucketSummaryPicks) {
  const std::string id = create(server_, "alerts", alert_body());
  const std::string other = create(server_, "alerts", alert_body("other"));
  // `start` is computed the same way the route computes it, so offsets from it land in known
  // buckets.
  const std::int64_t start = alerts_status_endpoint::first_bucket_start(zv::utils::get_time());
  const auto at = [&](std::int64_t bucket, double offset) {
    return static_cast<double>(start + bucket * kBucketPeriod) + offset;
  };
  // at(0, -1) is one second before the 24 hours begin, so this evaluation appears in no bucket.
  ending_at(id, at(0, -1), 9, 0);  // just before the 24 hours
  ending_at(id, at(0, 0), 0, 2);   // the first bucket: warnings, then a critical one
  // Bucket 0 holds two evaluations. The expected critical_trigger_count of 1 shows this critical
  // one is picked over the earlier warning one.
  ending_at(id, at(0, 100), 1, 0);
  data_.evaluation(failed_evaluation_of(id, at(5, 10), "no answer"));  // only a failure
  ending_at(id, at(20, 1799.5), 0, 1);                                 // the bucket's last instant
  // at(21, 0) is the first instant of bucket 21, so a window ending on a bucket boundary belongs
  // to the bucket that starts there.
  ending_at(id, at(21, 0), 0, 4);
  ending_at(id, at(47, 1), 3, 0);  // the bucket in progress
  // The other alert's evaluation in bucket 30 must not appear in this alert's buckets, so 30 is
  // absent from the filled list.
  ending_at(other, at(30, 0), 5, 5);

  const ApiAnswer answer = server_.send({.path = "alerts_status"});
  ASSERT_EQ(answer.status, 200) << answer.body;
  // Values come in id order and ids are not chosen by the test, so the matching entry is found by
  // its id.
  const nlohmann::json& status =
      answer.json["values"][0]["id"] == id ? answer.json["values"][0] : answer.json["values"][1];
  const nlohmann::json& day = status["last_24_hours"];
  // If the half hour turned between computing start and the request, every offset would shift by
  // one bucket and the checks below would mean nothing.
  ASSERT_EQ(day["start_time"], start) << "the half hour turned during the test";

  std::vector<std::int64_t> filled;
  for (std::int64_t k = 0; k < kBucketCount; ++k) {
    if (!day["buckets"][k]["evaluation"].is_null()) {
      filled.push_back(k);
    }
  }
  EXPECT_THAT(filled, ElementsAre(0, 5, 20, 21, 47));
  EXPECT_EQ(day["buckets"][0]["evaluation"]["critical_trigger_count"], 1);
  EXPECT_EQ(day["buckets"][5]["evaluation"]["error"], "no answer");
  EXPECT_EQ(day["buckets"][20]["evaluation"]["warning_group_count"], 1);
  EXPECT_EQ(day["buckets"][21]["evaluation"]["warning_group_count"], 4);
  EXPECT_EQ(day["buckets"][47]["evaluation"]["critical_trigger_count"], 3);

  // The summary route is asked for the same range and period, so its buckets line up one to one
  // with the status buckets.
  const ApiAnswer summary = server_.send(
      {.path = "aggregations/most_important_evaluation_per_bucket",
       .extra_query = fmt::format("alert_id={}&start_time={}&end_time={}&period={}", id,
                                  day["start_time"].get<std::int64_t>(),
                                  day["end_time"].get<std::int64_t>(), kBucketPeriod)});
  ASSERT_EQ(summary.status, 200) << summary.body;
  ASSERT_EQ(summary.json["buckets"].size(), day["buckets"].size());
  for (std::size_t k = 0; k < day["buckets"].size(); ++k) {
    EXPECT_EQ(day["buckets"][k]["start"], summary.json["buckets"][k]["start"]);
    EXPECT_EQ(day["buckets"][k]["evaluation"], outcome_of(summary.json["buckets"][k]["evaluation"]))
        << "bucket " << k;
  }
}

TEST_F(AlertsStatusApi, OnlyTheCallersProjectIsShown) {
  const std::string mine = create(server_, "alerts", alert_body("mine"));
  const std::string foreign = create(server_, "alerts", alert_body("foreign"), "q");
  // Giving the foreign alert an evaluation makes q's answer show a non-null latest_evaluation.
  data_.evaluation(evaluation_of(foreign, 0, zv::utils::get_time() - 60));

  EXPECT_EQ(only_status()["id"], mine);
  const ApiAnswer of_q = server_.send({.path = "alerts_status", .project = "q"});
  ASSERT_EQ(of_q.status, 200) << of_q.body;
  ASSERT_EQ(of_q.json["values"].size(), 1u);
  EXPECT_EQ(of_q.json["values"][0]["id"], foreign);
  EXPECT_FALSE(of_q.json["values"][0]["latest_evaluation"].is_null());

  // bob may act in "q" only.
  const ApiAnswer refused = server_.send({.path = "alerts_status", .token = std::string(kBob)});
  EXPECT_EQ(refused.status, 401) << refused.body;
}

}  // namespace
}  // namespace zanvil::alerts::api::test
