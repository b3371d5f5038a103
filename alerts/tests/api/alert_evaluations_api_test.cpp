// The evaluations routes over loopback HTTP, reading what the store's records wrote.

#include <algorithm>
#include <random>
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

class EvaluationsApi : public ::testing::Test {
 protected:
  // Members are built in declaration order (server_, then data_, then alert_), so the alert is
  // created through the running server before any test body runs; every evaluation below names it
  // as alert_id.
  EvaluationsApi() : alert_(create(server_, "alerts", alert_body())) {}

  // The uuids of the list's single page for `query`.
  std::vector<std::string> listed(const std::string& query) const {
    // No limit is sent, so this reads the first page only. With the default page of fifty shown
    // below, cases must stay under that size.
    const ApiAnswer answer = server_.send({.path = "alert_evaluations", .extra_query = query});
    EXPECT_EQ(answer.status, 200) << query << ": " << answer.body;
    return uuids_of(answer.json["values"]);
  }

  ApiTestServer server_;
  HistoryData data_{server_};
  std::string alert_;
};

TEST_F(EvaluationsApi, ReadAnswersEveryColumnOfTheRowInOrderAndTheListTheSameItem) {
  store::NewAlertEvaluation stored = evaluation_of(alert_, 1000.5, 4600.25);
  stored.evaluated_at = 4601.125;
  stored.example_groups = R"([{"group":"SIGSEGV"}])";
  stored.warning_trigger_count = 1;
  stored.critical_trigger_count = 2;
  stored.warning_group_count = 3;
  stored.critical_group_count = 4;
  // The rows are written by data_ rather than through the API; the routes under test only read
  // them back.
  const std::string uuid = data_.evaluation(stored);
  const std::string failed = data_.evaluation(failed_evaluation_of(alert_, 5000, "query failed"));

  const ApiAnswer read = server_.send({.path = "alert_evaluations/" + uuid});
  ASSERT_EQ(read.status, 200) << read.body;
  // The order of the members in the JSON text is checked, not only their values: the answer
  // follows the columns of the row.
  EXPECT_THAT(
      member_order(read.body),
      ElementsAre("id", "uuid", "alert_id", "evaluated_at", "evaluation_start", "evaluation_end",
                  "query", "example_groups", "error", "warning_trigger_count",
                  "critical_trigger_count", "warning_group_count", "critical_group_count"));
  // The integer id is the row's own key, which the test cannot know in advance, so only its type
  // is checked.
  EXPECT_TRUE(read.json["id"].is_number_integer());
  EXPECT_EQ(read.json["uuid"], uuid);
  EXPECT_EQ(read.json["alert_id"], alert_);
  EXPECT_EQ(read.json["evaluated_at"], 4601.125);
  EXPECT_EQ(read.json["evaluation_start"], 1000.5);
  EXPECT_EQ(read.json["evaluation_end"], 4600.25);
  EXPECT_EQ(read.json["query"], R"({"group":["error.type"]})");
  EXPECT_EQ(read.json["example_groups"], R"([{"group":"SIGSEGV"}])");
  // The successful evaluation has a null error. The failed one below has a null query and carries
  // its error text instead.
  EXPECT_TRUE(read.json["error"].is_null());
  EXPECT_EQ(read.json["warning_trigger_count"], 1);
  EXPECT_EQ(read.json["critical_trigger_count"], 2);
  EXPECT_EQ(read.json["warning_group_count"], 3);
  EXPECT_EQ(read.json["critical_group_count"], 4);

  const ApiAnswer failed_read = server_.send({.path = "alert_evaluations/" + failed});
  EXPECT_TRUE(failed_read.json["query"].is_null());
  EXPECT_EQ(failed_read.json["error"], "query failed");

  const ApiAnswer list = server_.send({.path = "alert_evaluations"});
  ASSERT_EQ(list.status, 200) << list.body;
  // The window starting at 1000.5 comes before the one starting at 5000. Each listed item must
  // equal the single read exactly, so list and read render a row alike.
  ASSERT_EQ(list.json["values"].size(), 2u);
  EXPECT_EQ(list.json["values"][0], read.json);
  EXPECT_EQ(list.json["values"][1], failed_read.json);
}

TEST_F(EvaluationsApi, PagesOfFiftyRunOldestWindowFirstToAFinalEmptyPage) {
  std::vector<int> starts(120);
  // Starts run 1000, 1060, … up to 1000 + 60·119 = 8140, each window one minute long and every
  // start distinct.
  for (int i = 0; i < 120; ++i) {
    starts[i] = 1000 + 60 * i;
  }
  // Stored out of order, so that the list's order is not the order of the ids.
  std::shuffle(starts.begin(), starts.end(), std::mt19937(7));
  // Pairs of start and uuid: sorting them by start gives the expected list order, and since no two
  // starts are equal the uuid never breaks a tie.
  std::vector<std::pair<int, std::string>> stored;
  for (int start : starts) {
    stored.emplace_back(start, data_.evaluation(evaluation_of(alert_, start, start + 60)));
  }
  std::ranges::sort(stored);
  std::vector<std::string> expected;
  for (const auto& [start, uuid] : stored) {
    expected.push_back(uuid);
  }

  const Paged paged = page_through(server_, "alert_evaluations", "", "uuid");
  // 120 rows in default pages of 50 gives 50 + 50 + 20, and then an empty page ends the paging.
  EXPECT_THAT(paged.page_sizes, ElementsAre(50, 50, 20, 0));
  EXPECT_EQ(paged.ids, expected);
}

TEST_F(EvaluationsApi, EqualWindowStartsAreSplitAcrossPagesByIdWithoutLossOrRepetition) {
  std::vector<std::string> stored;
  for (int i = 0; i < 5; ++i) {
    // All five windows start at 1000, so the order falls to the id, and the expected order is
    // simply the order of writing.
    stored.push_back(data_.evaluation(evaluation_of(alert_, 1000, 1060 + i)));
  }
  const Paged paged = page_through(server_, "alert_evaluations", "limit=2", "uuid");
  // With limit=2 over five rows the pages are 2 + 2 + 1, then the empty page; a tie split at a
  // page boundary must not drop or repeat a row.
  EXPECT_THAT(paged.page_sizes, ElementsAre(2, 2, 1, 0));
  EXPECT_EQ(paged.ids, stored);
}

TEST_F(EvaluationsApi, TheWindowSelectsEvaluationsWhoseOwnWindowOverlapsIt) {
  const std::string other_alert = create(server_, "alerts", alert_body("other"));
  // The windows [100,200], [200,300] and [300,400] meet end to start, so each boundary case below
  // separates two neighbours.
  const std::string first = data_.evaluation(evaluation_of(alert_, 100, 200));
  const std::string second = data_.evaluation(evaluation_of(alert_, 200, 300));
  const std::string third = data_.evaluation(evaluation_of(other_alert, 300, 400));
  // Another project's evaluations are never listed.
  const std::string elsewhere = create(server_, "alerts", alert_body("q's"), "q");
  // This window covers 100–400, the whole range, yet it belongs to project q and must appear in no
  // case.
  data_.evaluation(evaluation_of(elsewhere, 100, 400));

  struct Case {
    std::string query;
    std::vector<std::string> expected;
  };
  // Overlap is strict at both ends: evaluation_start=199.5 still catches first, whose window runs
  // to 200. An alert id of another project or of no alert gives an empty list, not an error.
  const std::vector<Case> cases = {
      {"", {first, second, third}},
      // A window that ends exactly at the requested start does not overlap it.
      {"evaluation_start=200", {second, third}},
      {"evaluation_start=199.5", {first, second, third}},
      // Nor does one that starts exactly at the requested end.
      {"evaluation_end=300", {first, second}},
      {"evaluation_start=200&evaluation_end=300", {second}},
      {"evaluation_start=400", {}},
      {"evaluation_start=-inf&evaluation_end=inf", {first, second, third}},
      {"alert_id=" + alert_, {first, second}},
      {"alert_id=" + other_alert + "&evaluation_end=350", {third}},
      {"alert_id=" + elsewhere, {}},
      {"alert_id=no-such-alert", {}},
  };
  for (const Case& c : cases) {
    // Each failing expectation is labelled with its query string.
    EXPECT_THAT(listed(c.query), ElementsAreArray(c.expected)) << c.query;
  }
  // The window and the alert stay with the pages that follow.
  const Paged paged =
      page_through(server_, "alert_evaluations", "limit=1&evaluation_start=150", "uuid");
  EXPECT_THAT(paged.ids, ElementsAre(first, second, third));
}

TEST_F(EvaluationsApi, AnEvaluationOutsideTheProjectIsTheDatabasesNotFound) {
  const std::string elsewhere = create(server_, "alerts", alert_body("q's"), "q");
  const std::string uuid = data_.evaluation(evaluation_of(elsewhere, 100, 200));
  // The evaluation of project q's alert and a uuid that matches no row get the same answer: status
  // 400, code 65536, "Record not found".
  for (const std::string& id : {uuid, std::string("00000000-0000-4000-8000-000000000000")}) {
    const ApiAnswer answer = server_.send({.path = "alert_evaluations/" + id});
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_EQ(answer.error_message(), "Record not found");
    EXPECT_EQ(answer.error_code(), 65536);
  }
  // Read from project q the same uuid succeeds, so the refusal above comes from the project scope
  // alone.
  EXPECT_EQ(server_.send({.path = "alert_evaluations/" + uuid, .project = "q"}).status, 200);
}

}  // namespace
}  // namespace zanvil::alerts::api::test
