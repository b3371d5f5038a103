// The notifications routes over loopback HTTP, reading what the store's records wrote.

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

// server_ is declared before data_ and alert_ so it is built first: the constructor creates an
// alert through it and data_ binds a reference to it. Each test gets a fresh server and one alert
// in the default project.
class NotificationsApi : public ::testing::Test {
 protected:
  NotificationsApi() : alert_(create(server_, "alerts", alert_body())) {}

  // A notification of a new evaluation of `alert`, created at `created_at`.
  std::string notify(double created_at, const std::string& alert) const {
    // Each call stores a new evaluation over [0, 60], so every notification has its own
    // evaluation.
    return data_.notification(data_.evaluation(evaluation_of(alert, 0, 60)), created_at);
  }
  std::string notify(double created_at) const { return notify(created_at, alert_); }

  ApiTestServer server_;
  HistoryData data_{server_};
  std::string alert_;
};

// The counts are set on the evaluation, so the list item must take them from the evaluation it
// joins.
TEST_F(NotificationsApi, ListShowsTheNotificationWithItsEvaluationsCountsAndNoIntegerId) {
  store::NewAlertEvaluation evaluation = evaluation_of(alert_, 0, 60);
  evaluation.warning_trigger_count = 1;
  evaluation.critical_trigger_count = 2;
  evaluation.warning_group_count = 3;
  evaluation.critical_group_count = 4;
  const std::string evaluation_uuid = data_.evaluation(evaluation);
  // "complete" replaces the default "pending" state, showing the state is passed through.
  const std::string uuid = data_.notification(evaluation_uuid, 61.5, "complete");

  const ApiAnswer list = server_.send({.path = "notifications"});
  ASSERT_EQ(list.status, 200) << list.body;
  ASSERT_EQ(list.json["values"].size(), 1u);
  const nlohmann::json expected = {{"uuid", uuid},
                                   {"alert_id", alert_},
                                   {"alert_evaluation_id", evaluation_uuid},
                                   {"state", "complete"},
                                   {"created_at", 61.5},
                                   {"warning_trigger_count", 1},
                                   {"critical_trigger_count", 2},
                                   {"warning_group_count", 3},
                                   {"critical_group_count", 4},
                                   {"kind", "trigger"}};
  // nlohmann::json compares by value and ignores member order, so the wire order is checked
  // separately below on an ordered_json parse.
  EXPECT_EQ(list.json["values"][0], expected);
  EXPECT_THAT(member_order(nlohmann::ordered_json::parse(list.body)["values"][0].dump()),
              ElementsAre("uuid", "alert_id", "alert_evaluation_id", "state", "created_at",
                          "warning_trigger_count", "critical_trigger_count", "warning_group_count",
                          "critical_group_count", "kind"));
}

// Three notifications share time 200, and with limit=2 the first page ends inside that tie; a
// token of the time alone would skip or repeat rows, so the id in the (time, id) token carries
// paging on. The sizes end with an empty page after the single oldest one.
TEST_F(NotificationsApi, PagesRunNewestFirstAndEqualTimesContinueByIdAcrossPages) {
  const std::string oldest = notify(100);
  const std::string tied_first = notify(200);
  const std::string tied_second = notify(200);
  const std::string tied_third = notify(200);
  const std::string newest = notify(300);

  const Paged paged = page_through(server_, "notifications", "limit=2", "uuid");
  EXPECT_THAT(paged.page_sizes, ElementsAre(2, 2, 1, 0));
  // Among equal times the later id comes first.
  EXPECT_THAT(paged.ids, ElementsAre(newest, tied_third, tied_second, tied_first, oldest));
}

// The window is [start, end): start_time=100 keeps the row at 100 but 100.5 drops it, end_time=300
// drops the row at 300 but 300.5 keeps it.
TEST_F(NotificationsApi, TheWindowIncludesItsStartAndExcludesItsEndAndTheAlertNarrowsIt) {
  const std::string other_alert = create(server_, "alerts", alert_body("other"));
  const std::string at_100 = notify(100);
  const std::string at_200 = notify(200, other_alert);
  const std::string at_300 = notify(300);
  // This alert is in project "q", so its notification at 150 never shows in any default-project
  // list below.
  notify(150, create(server_, "alerts", alert_body("q's"), "q"));

  struct Case {
    std::string query;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"", {at_300, at_200, at_100}},
      {"start_time=100", {at_300, at_200, at_100}},
      {"start_time=100.5", {at_300, at_200}},
      {"end_time=300", {at_200, at_100}},
      {"end_time=300.5", {at_300, at_200, at_100}},
      {"start_time=200&end_time=300", {at_200}},
      {"alert_id=" + alert_, {at_300, at_100}},
      {"alert_id=" + other_alert + "&start_time=0&end_time=1e300", {at_200}},
      {"limit=0", {}},
  };
  for (const Case& c : cases) {
    const ApiAnswer answer = server_.send({.path = "notifications", .extra_query = c.query});
    ASSERT_EQ(answer.status, 200) << c.query << ": " << answer.body;
    EXPECT_THAT(uuids_of(answer.json["values"]), ElementsAreArray(c.expected)) << c.query;
  }
}

// Three targets on one notification: two pending rows with different counts and a completed one,
// plus a completed row on another notification that must not leak in.
TEST_F(NotificationsApi, ReadAnswersThePendingAndCompletedDeliveriesWithoutTheIntegerId) {
  const std::string first_target = create(server_, "targets", target_body("first"));
  const std::string second_target = create(server_, "targets", target_body("second"));
  const std::string third_target = create(server_, "targets", target_body("third"));
  const std::string uuid = notify(500);
  const std::int64_t id = data_.notification_id(uuid);
  data_.pending({id, first_target, 2, 1, 510.5, "Workflow process exited abnormally", 0.5});
  data_.pending({id, second_target, 0, 0, 0.0, std::nullopt, 0.25});
  data_.completed({id, third_target, 520.0, std::nullopt});
  // Another notification's rows stay with it.
  data_.completed({data_.notification_id(notify(600)), first_target, 610.0, "gave up"});

  const ApiAnswer read = server_.send({.path = "notifications/" + uuid});
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_THAT(member_order(read.body),
              ElementsAre("uuid", "alert_id", "alert_evaluation_id", "state", "created_at",
                          "warning_trigger_count", "critical_trigger_count", "warning_group_count",
                          "critical_group_count", "pending_notification_targets",
                          "completed_notification_targets", "kind"));
  EXPECT_EQ(read.json["uuid"], uuid);
  // notify leaves the default "pending" state.
  EXPECT_EQ(read.json["state"], "pending");
  const nlohmann::json first_pending = {
      {"target_id", first_target},
      {"permanent_error_count", 2},
      {"transient_error_count", 1},
      {"last_tried_at", 510.5},
      {"last_error_message", "Workflow process exited abnormally"}};
  const nlohmann::json second_pending = {{"target_id", second_target},
                                         {"permanent_error_count", 0},
                                         {"transient_error_count", 0},
                                         {"last_tried_at", 0.0},
                                         {"last_error_message", nullptr}};
  // Unordered, since only the set of pending rows is checked, not their order.
  EXPECT_THAT(read.json["pending_notification_targets"],
              ::testing::UnorderedElementsAre(first_pending, second_pending));
  EXPECT_EQ(
      read.json["completed_notification_targets"],
      (nlohmann::json{
          {{"target_id", third_target}, {"completed_at", 520.0}, {"error_message", nullptr}}}));
  // The quoted search matches only a bare "id" key, not "target_id", so neither the integer id nor
  // the scheduling scale factor is answered.
  EXPECT_EQ(read.body.find("\"id\""), std::string::npos);
  EXPECT_EQ(read.body.find("scheduling_scale_factor"), std::string::npos);
}

// The recovery is created at 121 and the trigger at 61, so newest-first puts the recovery first.
TEST_F(NotificationsApi, ListAndReadTellATriggerFromARecovery) {
  const std::string evaluation = data_.evaluation(evaluation_of(alert_, 0, 60));
  const std::string trigger = data_.notification(evaluation, 61);
  const std::string recovery = data_.notification(data_.evaluation(evaluation_of(alert_, 60, 120)),
                                                  121, "pending", "recovery");

  const ApiAnswer list = server_.send({.path = "notifications"});
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(uuids_of(list.json["values"]), (std::vector<std::string>{recovery, trigger}));
  EXPECT_EQ(list.json["values"][0]["kind"], "recovery");
  EXPECT_EQ(list.json["values"][1]["kind"], "trigger");
  EXPECT_EQ(server_.send({.path = "notifications/" + recovery}).json["kind"], "recovery");
  EXPECT_EQ(server_.send({.path = "notifications/" + trigger}).json["kind"], "trigger");
}

// A notification in another project and a uuid that was never stored give the same 404 with code
// 4, so the default project cannot tell one from the other; from project "q" the first reads fine.
TEST_F(NotificationsApi, ANotificationOutsideTheProjectIsNotFound) {
  const std::string elsewhere = notify(100, create(server_, "alerts", alert_body("q's"), "q"));
  for (const std::string& id : {elsewhere, std::string("00000000-0000-4000-8000-000000000000")}) {
    const ApiAnswer answer = server_.send({.path = "notifications/" + id});
    EXPECT_EQ(answer.status, 404) << answer.body;
    EXPECT_EQ(answer.error_message(), "notification not found");
    EXPECT_EQ(answer.error_code(), 4);
  }
  EXPECT_EQ(server_.send({.path = "notifications/" + elsewhere, .project = "q"}).status, 200);
}

}  // namespace
}  // namespace zanvil::alerts::api::test
