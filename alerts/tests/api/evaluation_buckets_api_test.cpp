// The per-bucket summary over loopback HTTP: bucket shapes, which evaluation wins a bucket,
// the parameter checks in their order, and the same answer as one query per bucket.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/store_record.hpp"
#include "alerts/tests/api/api_test_helpers.hpp"
#include "alerts/tests/api/api_test_server.hpp"
#include "alerts/tests/api/history_test_data.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zanvil::alerts::api::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The summary's path under the API prefix, used by every request in this file.
constexpr std::string_view kPath = "aggregations/most_important_evaluation_per_bucket";

// One alert in project p; evaluations are written for it through HistoryData as each test needs
// them.
class EvaluationBucketsApi : public ::testing::Test {
 protected:
  EvaluationBucketsApi() : alert_(create(server_, "alerts", alert_body())) {}

  // An empty alert means the fixture's alert. The bounds are written into the query as whole
  // numbers.
  ApiAnswer summary(std::int64_t start, std::int64_t end, std::int64_t period,
                    const std::string& alert = "") const {
    return server_.send(
        {.path = std::string(kPath),
         .extra_query = fmt::format("alert_id={}&start_time={}&end_time={}&period={}",
                                    alert.empty() ? alert_ : alert, start, end, period)});
  }

  // The uuid of each bucket's evaluation, "" for an empty bucket.
  std::vector<std::string> winners(std::int64_t start, std::int64_t end,
                                   std::int64_t period) const {
    const ApiAnswer answer = summary(start, end, period);
    EXPECT_EQ(answer.status, 200) << answer.body;
    std::vector<std::string> out;
    for (const auto& bucket : answer.json["buckets"]) {
      // A bucket's "evaluation" is either null or the full evaluation object, of which only the
      // uuid is kept.
      out.push_back(bucket["evaluation"].is_null() ? "" : bucket["evaluation"]["uuid"]);
    }
    return out;
  }

  // An evaluation whose window ends at `end`, with its four counts.
  std::string ending_at(double end, std::int64_t critical_triggers = 0,
                        std::int64_t critical_groups = 0, std::int64_t warning_triggers = 0,
                        std::int64_t warning_groups = 0) const {
    // The window is 60 seconds long and ends at `end`; only that end decides the bucket.
    store::NewAlertEvaluation evaluation = evaluation_of(alert_, end - 60, end);
    evaluation.critical_trigger_count = critical_triggers;
    evaluation.critical_group_count = critical_groups;
    evaluation.warning_trigger_count = warning_triggers;
    evaluation.warning_group_count = warning_groups;
    return data_.evaluation(evaluation);
  }

  ApiTestServer server_;
  HistoryData data_{server_};
  std::string alert_;
};

TEST_F(EvaluationBucketsApi, BucketsCoverTheRangeInPeriodsAndOnlyTheLastIsShorter) {
  struct Case {
    std::int64_t start, end, period;
    std::vector<std::pair<std::int64_t, std::int64_t>> buckets;
  };
  // Worked cases: [0, 100) by 30 gives three full buckets and a last one, [90, 100). Equal start
  // and end give no bucket. A period longer than the range gives one bucket cut at the end.
  const std::vector<Case> cases = {
      {0, 100, 30, {{0, 30}, {30, 60}, {60, 90}, {90, 100}}},
      {100, 160, 30, {{100, 130}, {130, 160}}},
      {1000, 1000, 1, {}},
      {5, 6, 86400, {{5, 6}}},
  };
  for (const Case& c : cases) {
    const ApiAnswer answer = summary(c.start, c.end, c.period);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_THAT(member_order(answer.body),
                ElementsAre("start_time", "end_time", "period", "buckets"));
    EXPECT_EQ(answer.json["start_time"], c.start);
    EXPECT_EQ(answer.json["end_time"], c.end);
    EXPECT_EQ(answer.json["period"], c.period);
    std::vector<std::pair<std::int64_t, std::int64_t>> buckets;
    // ordered_json keeps each bucket's members in body order for member_order.
    const auto in_order = nlohmann::ordered_json::parse(answer.body);
    for (const auto& bucket : in_order["buckets"]) {
      EXPECT_THAT(member_order(bucket.dump()), ElementsAre("start", "end", "evaluation"));
      EXPECT_TRUE(bucket["evaluation"].is_null());
      buckets.emplace_back(bucket["start"], bucket["end"]);
    }
    EXPECT_EQ(buckets, c.buckets) << c.start << " " << c.end << " " << c.period;
  }
  // Exactly the most buckets allowed.
  const ApiAnswer most = summary(1000, 1000 + 2880 * 30, 30);
  ASSERT_EQ(most.status, 200) << most.body;
  EXPECT_EQ(most.json["buckets"].size(), 2880u);
  EXPECT_EQ(most.json["buckets"][2879]["end"], 1000 + 2880 * 30);
}

TEST_F(EvaluationBucketsApi, AnEvaluationFallsIntoTheBucketInWhichItsWindowEnded) {
  const std::string at_start = ending_at(100);
  const std::string at_boundary = ending_at(130);
  const std::string inside_last = ending_at(159.75);
  const std::string at_end = ending_at(160);  // at the end of [100, 160): in none of its buckets
  ending_at(99.99);                           // before the range
  // Made long after its window ended: the window's end decides.
  store::NewAlertEvaluation late = evaluation_of(alert_, 60, 120);
  late.evaluated_at = 1000;
  const std::string late_one = data_.evaluation(late);

  // The end at 100 falls in [100, 130). The ends at 130 and 159.75 both fall in [130, 160), where
  // at_boundary is the winner expected. The end at 160 lies in no bucket.
  EXPECT_THAT(winners(100, 160, 30), ElementsAre(at_start, at_boundary));
  // Extending the end to 170 adds the bucket [160, 170), which holds at_end.
  EXPECT_THAT(winners(100, 170, 30), ElementsAre(at_start, at_boundary, at_end));
  // The buckets are [110, 115), [115, 120) and [120, 125). late's window ends at 120, so it lands
  // in the third bucket despite evaluated_at = 1000.
  EXPECT_THAT(winners(110, 125, 5), ElementsAre("", "", late_one));
  EXPECT_THAT(winners(150, 160, 10), ElementsAre(inside_last));
}

TEST_F(EvaluationBucketsApi, TheMostSevereEvaluationWinsByCriticalTriggersThenGroups) {
  // Bucket [0, 100): more critical triggers beat more critical groups.
  const std::string two_triggers = ending_at(10, 2, 0, 0, 0);
  // This one loses to two_triggers: it has only 1 critical trigger against 2, despite its 5
  // critical groups and 9 of each warning count.
  ending_at(20, 1, 5, 9, 9);
  // Bucket [100, 200): then critical groups, warning triggers and warning groups in turn.
  ending_at(110, 1, 1, 9, 9);
  const std::string more_groups = ending_at(120, 1, 2, 0, 0);
  // Bucket [200, 300): warnings decide when nothing is critical.
  ending_at(210, 0, 0, 1, 9);
  const std::string more_warning_triggers = ending_at(220, 0, 0, 2, 0);
  // Bucket [300, 400): a failed evaluation wins when nothing better is there.
  const std::string failed = data_.evaluation(failed_evaluation_of(alert_, 310, "query failed"));
  // Bucket [400, 500): but not over an evaluation with any count.
  data_.evaluation(failed_evaluation_of(alert_, 410, "query failed"));
  const std::string one_warning_group = ending_at(420, 0, 0, 0, 1);
  // Bucket [500, 600) stays empty.

  EXPECT_THAT(winners(0, 600, 100), ElementsAre(two_triggers, more_groups, more_warning_triggers,
                                                failed, one_warning_group, ""));
  // The bucket holds the same object that the single-evaluation route answers for that uuid.
  const ApiAnswer answer = summary(300, 400, 100);
  EXPECT_EQ(answer.json["buckets"][0]["evaluation"],
            server_.send({.path = "alert_evaluations/" + failed}).json);
}

TEST_F(EvaluationBucketsApi, OnlyTheAlertsOwnEvaluationsInTheProjectCount) {
  const std::string other = create(server_, "alerts", alert_body("other"));
  data_.evaluation(evaluation_of(other, 0, 50));
  const std::string elsewhere = create(server_, "alerts", alert_body("q's"), "q");
  data_.evaluation(evaluation_of(elsewhere, 0, 50));
  // The other alert's evaluation and q's alert's evaluation both end inside [0, 100), yet the
  // bucket stays empty.
  EXPECT_THAT(winners(0, 100, 100), ElementsAre(""));
  // An alert of another project, or no alert at all, still answers 200 with empty buckets rather
  // than not found.
  const ApiAnswer answer = summary(0, 100, 100, elsewhere);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_TRUE(answer.json["buckets"][0]["evaluation"].is_null());
  const ApiAnswer unknown = summary(0, 100, 100, "no-such-alert");
  EXPECT_EQ(unknown.status, 200);
}

TEST_F(EvaluationBucketsApi, ParametersAreCheckedInOrderWithTheirOwnTexts) {
  const std::string too_many =
      "An internal invariant was violated: Parameters to this endpoint would result in more "
      "than 2880 buckets";
  struct Case {
    std::int64_t start, end, period;
    std::string message;
  };
  // The period is checked first, even when both times are also bad, as in {-1, -2, 86401}. Then
  // start_time must not be negative, then end_time, then end must not come before start, and last
  // the bucket count. {0, INT64_MAX, 1} is refused for its count.
  const std::vector<Case> cases = {
      {0, 100, 0, "invalid argument period value 'must be strictly positive'"},
      {-1, -2, -5, "invalid argument period value 'must be strictly positive'"},
      {0, 100, 86401, "invalid argument period value 'Must be less than 86400 seconds'"},
      {-1, -2, 86401, "invalid argument period value 'Must be less than 86400 seconds'"},
      {-1, 100, 10, "invalid argument start_time value 'Must be positive'"},
      {-1, -2, 10, "invalid argument start_time value 'Must be positive'"},
      {0, -1, 10, "invalid argument end_time value 'Must be positive'"},
      {101, 100, 10, "invalid argument end_time value 'must be greater than start_time'"},
      {1000, 1000 + 2880 * 30 + 1, 30, too_many},
      {0, INT64_MAX, 1, too_many},
  };
  for (const Case& c : cases) {
    const ApiAnswer answer = summary(c.start, c.end, c.period);
    EXPECT_EQ(answer.status, 400) << c.start << " " << c.end << " " << c.period;
    EXPECT_EQ(answer.error_message(), c.message) << c.start << " " << c.end << " " << c.period;
    // Every refused case shares this one error code.
    EXPECT_EQ(answer.error_code(), 65536);
  }
  // The edges that are accepted.
  EXPECT_EQ(summary(0, 86400, 86400).status, 200);
  // A range of zero length at 0 is accepted and has no buckets.
  EXPECT_EQ(summary(0, 0, 1).status, 200);
  // Near the largest time the bucket's end is not computed past it.
  const ApiAnswer far = summary(INT64_MAX - 10, INT64_MAX, 86400);
  ASSERT_EQ(far.status, 200) << far.body;
  EXPECT_EQ(far.json["buckets"][0]["end"], INT64_MAX);
}

TEST_F(EvaluationBucketsApi, EveryParameterIsRequiredAndAWholeNumber) {
  const std::string full = "alert_id=" + alert_ + "&start_time=0&end_time=100&period=10";
  EXPECT_EQ(server_.send({.path = std::string(kPath), .extra_query = full}).status, 200);
  // Each pass leaves out exactly one of the four pairs and joins the remaining three with "&".
  for (const std::string name : {"alert_id", "start_time", "end_time", "period"}) {
    std::string missing;
    for (const std::string& pair : {"alert_id=" + alert_, std::string("start_time=0"),
                                    std::string("end_time=100"), std::string("period=10")}) {
      if (!pair.starts_with(name + "=")) {
        missing += (missing.empty() ? "" : "&") + pair;
      }
    }
    const ApiAnswer answer = server_.send({.path = std::string(kPath), .extra_query = missing});
    EXPECT_EQ(answer.status, 400) << name;
    EXPECT_THAT(answer.body, HasSubstr("Invalid query string")) << name;
  }
  // Each odd pair is appended after a full valid query, so that parameter appears twice, once
  // valid and once odd; every such request must be refused.
  for (const std::string odd : {"period=1.5", "start_time=abc", "end_time=1e3"}) {
    const ApiAnswer answer = server_.send(
        {.path = std::string(kPath),
         .extra_query = "alert_id=" + alert_ + "&start_time=0&end_time=100&period=10&" + odd});
    EXPECT_EQ(answer.status, 400) << odd;
  }
}

// The answer of one query per bucket, ordered by the four counts, as the summary is defined.
nlohmann::json reference_buckets(SQLite::Database& conn, const std::string& alert,
                                 std::int64_t start, std::int64_t end, std::int64_t period,
                                 const ApiTestServer& server) {
  // Evaluations of the alert in universe u, project p, with a window end in [s, e), most severe
  // first; only the first row of each bucket is used.
  SQLite::Statement query(
      conn,
      "SELECT alert_evaluations.uuid FROM alert_evaluations "
      "INNER JOIN alerts ON alert_evaluations.alert_id = alerts.id "
      "INNER JOIN projects ON projects.id = alerts.project_id "
      "INNER JOIN universes ON universes.id = projects.universe_id "
      "WHERE universes.name = 'u' AND projects.name = 'p' AND alert_evaluations.alert_id = ? "
      "AND evaluation_end >= ? AND evaluation_end < ? "
      "ORDER BY critical_trigger_count DESC, critical_group_count DESC, "
      "warning_trigger_count DESC, warning_group_count DESC");
  nlohmann::json buckets = nlohmann::json::array();
  // The same bucket shape as the service: steps of one period, with the last bucket cut at the
  // end.
  for (std::int64_t s = start; s < end; s += period) {
    const std::int64_t e = std::min(s + period, end);
    query.reset();
    query.bind(1, alert);
    // Evaluation ends are written as doubles, for example 159.75, so the bounds are bound as
    // doubles too.
    query.bind(2, static_cast<double>(s));
    query.bind(3, static_cast<double>(e));
    nlohmann::json evaluation = nullptr;
    if (query.executeStep()) {
      // The evaluation is fetched through the API, so the comparison covers the same JSON the
      // summary returns.
      evaluation =
          server.send({.path = "alert_evaluations/" + query.getColumn(0).getString()}).json;
    }
    buckets.push_back({{"start", s}, {"end", e}, {"evaluation", evaluation}});
  }
  return buckets;
}

TEST_F(EvaluationBucketsApi, TheAnswerIsThatOfOneQueryPerBucketOnDataWithoutTies) {
  // Each evaluation has a severity of its own, so that every bucket has one answer.
  std::mt19937 random(11);
  std::uniform_real_distribution<double> end_of(0, 3000);
  // The 400 severities 0..399 are distinct and shuffled, so severity bears no relation to time.
  std::vector<std::int64_t> severities(400);
  std::iota(severities.begin(), severities.end(), 0);
  std::ranges::shuffle(severities, random);
  for (std::int64_t severity : severities) {
    // Spread over the four counts, most significant first.
    ending_at(std::floor(end_of(random) * 4) / 4, severity / 64, (severity / 16) % 4,
              (severity / 4) % 4, severity % 4);
  }
  // Some ends exactly on bucket boundaries.
  for (int boundary = 0; boundary <= 3000; boundary += 250) {
    // The boundary evaluations at 0, 250, ..., 3000 get 10..22 critical triggers, each different
    // and above any random evaluation's 6 at most, so every bucket holding one has a single
    // winner.
    ending_at(boundary, 10 + boundary / 250, 0, 0, 0);
  }
  auto conn = server_.conn();
  struct Range {
    std::int64_t start, end, period;
  };
  // The ranges cover: [0, 3001) with a last bucket [3000, 3001) holding the boundary at 3000, a
  // period of 7 that divides nothing evenly, exactly 2880 one-second buckets, and an empty range.
  for (const Range& r : {Range{0, 3000, 50}, Range{0, 3001, 250}, Range{125, 2890, 7},
                         Range{0, 2880, 1}, Range{1000, 1000, 5}}) {
    const ApiAnswer answer = summary(r.start, r.end, r.period);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json["buckets"],
              reference_buckets(*conn, alert_, r.start, r.end, r.period, server_))
        << r.start << " " << r.end << " " << r.period;
  }
}

}  // namespace
}  // namespace zanvil::alerts::api::test
