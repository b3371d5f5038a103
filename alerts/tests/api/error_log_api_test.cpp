// The error log over loopback HTTP: evaluation errors and delivery errors written by the
// store's records, merged newest first.

#include <string>
#include <vector>

#include "alerts/tests/api/api_test_helpers.hpp"
#include "alerts/tests/api/api_test_server.hpp"
#include "alerts/tests/api/history_test_data.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zanvil::alerts::api::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// alert_ notifies both targets and other_alert_ only target_, so filtering by alert and filtering
// by target select different rows.
class ErrorLogApi : public ::testing::Test {
 protected:
  // Members initialise in declaration order: server_ and data_ come first, and both targets exist
  // before alert_ names them.
  ErrorLogApi()
      : target_(create(server_, "targets", target_body("first"))),
        other_target_(create(server_, "targets", target_body("second"))),
        alert_(create(server_, "alerts", alert_body("watched", {target_, other_target_}))),
        other_alert_(create(server_, "alerts", alert_body("other", {target_}))) {}

  // The bool given to delivery_error marks a completed error (true) or a pending one (false).
  // Pending errors are the ones the API lists as transient.
  void evaluation_error(double time, const std::string& message) const {
    evaluation_error(alert_, time, message);
  }
  void evaluation_error(const std::string& alert, double time, const std::string& message) const {
    data_.evaluation(failed_evaluation_of(alert, time, message));
  }
  void completed_error(double time, const std::string& message,
                       const std::string& target = "") const {
    // An empty target stands for target_.
    data_.delivery_error(alert_, target.empty() ? target_ : target, time, message, true);
  }
  void pending_error(double time, const std::string& message) const {
    data_.delivery_error(alert_, target_, time, message, false);
  }

  // The messages of the error log for `query`, in the order answered.
  std::vector<std::string> messages(const std::string& query) const {
    // A non-200 answer is reported together with the query that caused it, so a failing case in a
    // loop can be told from the others.
    const ApiAnswer answer = server_.send({.path = "error_log", .extra_query = query});
    EXPECT_EQ(answer.status, 200) << query << ": " << answer.body;
    std::vector<std::string> out;
    for (const auto& entry : answer.json["values"]) {
      out.push_back(entry.at("message").get<std::string>());
    }
    return out;
  }

  ApiTestServer server_;
  HistoryData data_{server_};
  std::string target_;
  std::string other_target_;
  std::string alert_;
  std::string other_alert_;
};

TEST_F(ErrorLogApi, MergesEvaluationAndCompletedDeliveryErrorsNewestFirstWithoutPaging) {
  evaluation_error(100, "evaluation at 100");
  completed_error(150, "delivery at 150");
  evaluation_error(200, "evaluation at 200");
  pending_error(250, "still trying at 250");
  // Successes are no errors.
  data_.evaluation(evaluation_of(alert_, 0, 300));
  // A successful evaluation and a completed delivery without a message add rows that must not
  // appear in the log.
  data_.completed(
      {data_.notification_id(data_.notification(data_.evaluation(evaluation_of(alert_, 0, 1)), 1)),
       target_, 350, std::nullopt});

  const ApiAnswer answer = server_.send({.path = "error_log"});
  ASSERT_EQ(answer.status, 200) << answer.body;
  // member_order reads the key order of the raw body, which parsed json would not keep.
  // next_page_token is present but null.
  EXPECT_THAT(member_order(answer.body), ElementsAre("values", "next_page_token"));
  EXPECT_TRUE(answer.json["next_page_token"].is_null());
  // The pending error at 250 is missing because transient entries are left out by default, and
  // evaluation errors carry a null target_id.
  const nlohmann::json expected = {
      {{"target_id", nullptr},
       {"alert_id", alert_},
       {"timestamp", 200.0},
       {"transient", false},
       {"message", "evaluation at 200"}},
      {{"target_id", target_},
       {"alert_id", alert_},
       {"timestamp", 150.0},
       {"transient", false},
       {"message", "delivery at 150"}},
      {{"target_id", nullptr},
       {"alert_id", alert_},
       {"timestamp", 100.0},
       {"transient", false},
       {"message", "evaluation at 100"}},
  };
  EXPECT_EQ(answer.json["values"], expected);
  // Parsing as ordered_json keeps the first entry's members in the order the body has them.
  EXPECT_THAT(member_order(nlohmann::ordered_json::parse(answer.body)["values"][0].dump()),
              ElementsAre("target_id", "alert_id", "timestamp", "transient", "message"));

  const ApiAnswer with_transient =
      server_.send({.path = "error_log", .extra_query = "include_transient=true"});
  // With transient entries included, the pending error at 250 joins the list and, being the
  // newest, comes first: 3 + 1 = 4.
  ASSERT_EQ(with_transient.json["values"].size(), 4u) << with_transient.body;
  const auto& transient = with_transient.json["values"][0];
  EXPECT_EQ(transient["message"], "still trying at 250");
  EXPECT_EQ(transient["transient"], true);
  EXPECT_EQ(transient["target_id"], target_);
  EXPECT_EQ(transient["timestamp"], 250.0);
  // An explicit false gives the same three entries as the default.
  EXPECT_EQ(messages("include_transient=false").size(), 3u);
}

TEST_F(ErrorLogApi, TheAlertNarrowsEverySourceAndTheTargetOnlyTheDeliveries) {
  evaluation_error(100, "watched evaluation");
  evaluation_error(other_alert_, 110, "other evaluation");
  completed_error(120, "first target delivery");
  completed_error(130, "second target delivery", other_target_);
  data_.delivery_error(other_alert_, target_, 140, "other alert delivery", true);
  // Another project's errors are never listed.
  const std::string elsewhere = create(server_, "alerts", alert_body("q's"), "q");
  evaluation_error(elsewhere, 150, "q's evaluation");

  struct Case {
    std::string query;
    std::vector<std::string> expected;
  };
  // Worked cases: alert_id=alert_ drops both rows of other_alert_. target_id=target_ drops only
  // the delivery to other_target_, because evaluation errors have no target and stay. Both filters
  // together keep alert_'s delivery to other_target_ and its evaluation. q's alert asked from p
  // lists nothing.
  const std::vector<Case> cases = {
      {"",
       {"other alert delivery", "second target delivery", "first target delivery",
        "other evaluation", "watched evaluation"}},
      {"alert_id=" + alert_,
       {"second target delivery", "first target delivery", "watched evaluation"}},
      {"target_id=" + target_,
       {"other alert delivery", "first target delivery", "other evaluation", "watched evaluation"}},
      {"alert_id=" + alert_ + "&target_id=" + other_target_,
       {"second target delivery", "watched evaluation"}},
      {"alert_id=" + elsewhere, {}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(messages(c.query), ElementsAreArray(c.expected)) << c.query;
  }
}

TEST_F(ErrorLogApi, TheUpperBoundIsExclusiveForEvaluationsAndInclusiveForDeliveries) {
  evaluation_error(100, "evaluation at start");
  completed_error(100, "completed at start");
  pending_error(100, "pending at start");
  evaluation_error(200, "evaluation at end");
  completed_error(200, "completed at end");
  pending_error(200, "pending at end");
  evaluation_error(99.5, "evaluation before");
  completed_error(200.5, "completed after");

  // In the range [100, 200], the evaluation at 200 is left out but the deliveries at 200 are kept.
  // 99.5 and 200.5 lie outside the range.
  std::vector<std::string> listed = messages("start_time=100&end_time=200&include_transient=true");
  EXPECT_THAT(listed, ::testing::UnorderedElementsAre("completed at end", "pending at end",
                                                      "evaluation at start", "completed at start",
                                                      "pending at start"));
  // The start bound includes 200 for every source. The pending entry at 200 is missing because
  // transient entries are off.
  EXPECT_THAT(
      messages("start_time=200"),
      ::testing::UnorderedElementsAre("completed after", "evaluation at end", "completed at end"));
  // With only an end bound, the evaluation at 100 is dropped while the completed delivery at 100
  // and the evaluation at 99.5 remain.
  EXPECT_THAT(messages("end_time=100"),
              ::testing::UnorderedElementsAre("completed at start", "evaluation before"));
}

TEST_F(ErrorLogApi, TheLimitKeepsTheNewestEntriesOfAllSourcesTogether) {
  for (int i = 0; i < 10; ++i) {
    evaluation_error(1000 + i, "evaluation " + std::to_string(i));
  }
  for (int i = 0; i < 3; ++i) {
    completed_error(500 + i, "delivery " + std::to_string(i));
  }
  // Evaluations at 1000..1009 are all newer than the deliveries at 500..502, so the newest five
  // are evaluations 9 down to 5.
  EXPECT_THAT(messages("limit=5"), ElementsAre("evaluation 9", "evaluation 8", "evaluation 7",
                                               "evaluation 6", "evaluation 5"));
  // Each source is cut to the limit before the merge, and the answer after it.
  completed_error(1004.5, "delivery between");
  // From 1004, the rows are evaluations 4..9 and the delivery at 1004.5; the newest three are
  // evaluations 9, 8 and 7.
  EXPECT_THAT(messages("limit=3&start_time=1004"),
              ElementsAre("evaluation 9", "evaluation 8", "evaluation 7"));
  // Up to 1005, where the evaluation at 1005 is excluded, the newest three are the delivery at
  // 1004.5 and the evaluations at 1004 and 1003.
  EXPECT_THAT(messages("limit=3&end_time=1005"),
              ElementsAre("delivery between", "evaluation 4", "evaluation 3"));
  // Without a limit all 14 come back: 10 evaluations, 3 deliveries and the delivery at 1004.5.
  EXPECT_EQ(messages("").size(), 14u);
  // limit=0 means an empty list, not no limit.
  EXPECT_THAT(messages("limit=0"), ElementsAre());
}

TEST_F(ErrorLogApi, APendingDeliveryNeverTriedSortsLastAndAnyStartTimeDropsIt) {
  // At time 0 this error is older than the evaluation at 50, so it is listed last, and any start
  // after 0, here 0.5, excludes it.
  pending_error(0.0, "failed transiently");
  evaluation_error(50, "evaluation");
  EXPECT_THAT(messages("include_transient=true"), ElementsAre("evaluation", "failed transiently"));
  EXPECT_THAT(messages("include_transient=true&start_time=0.5"), ElementsAre("evaluation"));
}

TEST_F(ErrorLogApi, ParametersThatCannotBeUsedAreRefused) {
  struct Case {
    std::string query;
    std::string body_part;
  };
  // Bounds that are not numbers are named by the handler's own message, while a non-boolean flag
  // and limits outside the parsed range are refused as a bad query string. 4294967296 is one past
  // the largest 32-bit unsigned value.
  const std::vector<Case> cases = {
      {"start_time=abc", "invalid argument start_time value 'Not a valid float'"},
      {"end_time=abc", "invalid argument end_time value 'Not a valid float'"},
      // The first bound that is no number is the one named.
      {"start_time=x&end_time=y", "invalid argument start_time value 'Not a valid float'"},
      {"include_transient=yes", "Invalid query string"},
      {"limit=-1", "Invalid query string"},
      {"limit=4294967296", "Invalid query string"},
  };
  for (const Case& c : cases) {
    const ApiAnswer answer = server_.send({.path = "error_log", .extra_query = c.query});
    EXPECT_EQ(answer.status, 400) << c.query << ": " << answer.body;
    EXPECT_THAT(answer.body, HasSubstr(c.body_part)) << c.query;
  }
}

}  // namespace
}  // namespace zanvil::alerts::api::test
