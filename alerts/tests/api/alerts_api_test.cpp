// The alerts routes over loopback HTTP, authenticated against the substitute query server.

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "alerts/tests/api/api_test_helpers.hpp"
#include "alerts/tests/api/api_test_server.hpp"
#include "alerts/tests/store/test_store.hpp"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zanvil::alerts::api::test {
namespace {

using ::testing::ElementsAre;

// Google Test builds a new fixture for each test, so every test gets its own server, query server
// and database, and no rows carry over between tests.
class AlertsApi : public ::testing::Test {
 protected:
  // Sends the body as JSON text. The project defaults to "p", the project the other requests in
  // these tests use.
  ApiAnswer post_alert(const nlohmann::json& body, const std::string& project = "p") {
    return server_.send(
        {.method = "POST", .path = "alerts", .body = body.dump(), .project = project});
  }

  ApiTestServer server_;
};

// Member order is checked on the raw body, because created.json is a plain nlohmann::json whose
// object members are kept sorted by name.
TEST_F(AlertsApi, CreateAnswers200WithTheAlertReadBackInMemberOrder) {
  const std::string target = create(server_, "targets", target_body());
  const ApiAnswer created = post_alert(alert_body("crash spike", {target}));
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_THAT(member_order(created.body),
              ElementsAre("universe", "project", "id", "name", "enabled", "query", "query_period",
                          "min_notification_interval", "mute_until", "triggers", "targets"));
  const nlohmann::json& alert = created.json;
  EXPECT_EQ(alert["universe"], "u");
  EXPECT_EQ(alert["project"], "p");
  // Only the id's length is checked, not its content.
  EXPECT_EQ(alert["id"].get<std::string>().size(), 36u);
  // Each member that was sent must come back equal. Comparing plain json objects ignores member
  // order, so the trigger's order is checked separately from the raw text below.
  nlohmann::json sent = alert_body("crash spike", {target});
  for (const auto& [name, value] : sent.items()) {
    EXPECT_EQ(alert[name], value) << name;
  }
  const auto trigger = nlohmann::ordered_json::parse(created.body)["triggers"][0];
  std::vector<std::string> trigger_members;
  for (const auto& [name, value] : trigger.items()) {
    trigger_members.push_back(name);
  }
  EXPECT_THAT(trigger_members, ElementsAre("aggregation", "comparison_operator",
                                           "warning_threshold", "critical_threshold"));

  // Compares the text byte for byte, so a read must serialize exactly as the create answer did,
  // member order included.
  const ApiAnswer read = server_.send({.path = "alerts/" + alert["id"].get<std::string>()});
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, created.body);
}

// The ids are sorted so they can be compared with the ids paging returns in ascending order. With
// 120 alerts, the default pages of 100, 20 and 0 show a default limit of 100.
TEST_F(AlertsApi, ListPagesThroughEveryAlertOnceInIdOrderToAFinalEmptyPage) {
  std::vector<std::string> created;
  for (int i = 0; i < 120; ++i) {
    created.push_back(create(server_, "alerts", alert_body("alert " + std::to_string(i))));
  }
  std::ranges::sort(created);

  const Paged by_default = page_through(server_, "alerts", "");
  EXPECT_THAT(by_default.page_sizes, ElementsAre(100, 20, 0));
  EXPECT_EQ(by_default.ids, created);  // strictly ascending, none lost or repeated

  // The same limit query is sent with every page token, so each page keeps the size of 7.
  const Paged by_seven = page_through(server_, "alerts", "limit=7");
  EXPECT_EQ(by_seven.page_sizes.size(), 19u);  // 17 of 7, one of 1, then the empty one
  EXPECT_EQ(by_seven.ids, created);

  // List items carry fewer members than a full alert: query, triggers and targets are left out,
  // and mute_until comes before min_notification_interval.
  const ApiAnswer first = server_.send({.path = "alerts", .extra_query = "limit=1"});
  EXPECT_THAT(member_order(nlohmann::ordered_json::parse(first.body)["values"][0].dump()),
              ElementsAre("universe", "project", "id", "name", "enabled", "query_period",
                          "mute_until", "min_notification_interval"));
}

// The body is compared as exact text, so next_page_token must be written as an explicit null and
// not left out. limit=0 gives an empty page even though an alert exists.
TEST_F(AlertsApi, EmptyListsAnswerAnEmptyPageWithANullToken) {
  create(server_, "alerts", alert_body());
  for (const ApiCall& call : {
           ApiCall{.path = "alerts", .extra_query = "limit=0"},
           ApiCall{.path = "alerts", .project = "q"},  // a project nothing was created in
       }) {
    const ApiAnswer answer = server_.send(call);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"values":[],"next_page_token":null})");
  }
}

TEST_F(AlertsApi, ReplaceChangesTheDefinitionAndKeepsTheIdAndTheEvaluationState) {
  const std::string id = create(server_, "alerts", alert_body("before"));
  {
    // The evaluation columns are written directly, since the PUT request does not send them. The
    // block ends this handle's use before the PUT is sent.
    auto conn = server_.conn();
    conn->exec("UPDATE alerts SET last_evaluated = 1234.5, consecutive_failures = 3 WHERE id = '" +
               id + "'");
  }
  nlohmann::json replacement = alert_body("after");
  replacement["enabled"] = false;
  replacement["query_period"] = 120;
  // Changing one nested member checks that the whole triggers array is replaced by the one sent.
  replacement["triggers"][0]["comparison_operator"] = "le";

  const ApiAnswer replaced =
      server_.send({.method = "PUT", .path = "alerts/" + id, .body = replacement.dump()});
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  EXPECT_EQ(replaced.json["id"], id);
  EXPECT_EQ(replaced.json["name"], "after");
  EXPECT_EQ(replaced.json["enabled"], false);
  EXPECT_EQ(replaced.json["query_period"], 120);
  EXPECT_EQ(replaced.json["triggers"], replacement["triggers"]);
  EXPECT_EQ(server_.send({.path = "alerts/" + id}).body, replaced.body);

  // 1234.5 and 3 are marker values. Reading them back shows that PUT rewrote the definition but
  // left these columns alone.
  auto conn = server_.conn();
  SQLite::Statement state(*conn,
                          "SELECT last_evaluated, consecutive_failures FROM alerts WHERE id = ?");
  state.bind(1, id);
  ASSERT_TRUE(state.executeStep());
  EXPECT_EQ(state.getColumn(0).getDouble(), 1234.5);
  EXPECT_EQ(state.getColumn(1).getInt64(), 3);
}

TEST_F(AlertsApi, DeleteAnswersOkOnceThenNotFoundAndTakesTheAlertsRowsAlong) {
  const std::string target = create(server_, "targets", target_body());
  const std::string id = create(server_, "alerts", alert_body("doomed", {target}));
  const ApiAnswer deleted = server_.send({.method = "DELETE", .path = "alerts/" + id});
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"result":"ok"})");

  // The second delete must not succeed again. It answers the same error code and message shape as
  // the other not-found refusals.
  const ApiAnswer again = server_.send({.method = "DELETE", .path = "alerts/" + id});
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.error_message(), "alert not found");
  EXPECT_EQ(again.error_code(), 4);
  EXPECT_EQ(server_.send({.path = "alerts/" + id}).status, 404);

  auto conn = server_.conn();
  // This test created only one alert, so table-wide counts of zero mean its trigger and target
  // link rows went with it.
  EXPECT_EQ(store::test::count_rows(*conn, "alert_triggers"), 0);
  EXPECT_EQ(store::test::count_rows(*conn, "alert_targets"), 0);
  EXPECT_EQ(store::test::count_rows(*conn, "targets"), 1);  // the target stays
}

// Each refused definition is sent both as a create and as a replace of `existing`. PUT uses the
// same path every time.
TEST_F(AlertsApi, EveryValidationMessageReachesTheClientWithItsStatusOnCreateAndReplace) {
  const std::string target = create(server_, "targets", target_body());
  const std::string foreign_target = create(server_, "targets", target_body(), "q");
  const std::string existing = create(server_, "alerts", alert_body());
  for (const char* method : {"POST", "PUT"}) {
    const std::string path = std::string(method) == "POST" ? "alerts" : "alerts/" + existing;
    for (const RefusedDefinition& refused : refused_definitions(target, foreign_target)) {
      expect_refusal(server_.send({.method = method, .path = path, .body = refused.body.dump()}),
                     refused, std::string(method) + " " + path);
    }
  }
  // Nothing was written by the refused requests.
  const Paged listed = page_through(server_, "alerts", "");
  EXPECT_EQ(listed.ids, std::vector<std::string>{existing});
  EXPECT_EQ(server_.send({.path = "alerts/" + existing}).json["name"], "crash spike");
}

// 16 writers each make 5 requests. i = 0, 2 and 4 are creates and i = 1 and 3 replace one shared
// alert, giving 48 creates and 32 replaces.
TEST_F(AlertsApi, ConcurrentWritersAllSucceedWithoutTheDatabaseBeingLocked) {
  const std::string shared = create(server_, "alerts", alert_body());
  constexpr int kWriters = 16;
  constexpr int kWritesEach = 5;
  // Atomic because every writer thread increments it.
  std::atomic<int> succeeded = 0;
  // One string per writer, so each thread only appends to its own element and no two threads touch
  // the same string.
  std::vector<std::string> failures(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // Captures by reference, but w by value, so each thread keeps its own writer index after the
    // loop moves on.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kWritesEach; ++i) {
        // Creates in a project of its own writer's choosing (the first ones create the
        // project rows), and replaces of one alert that every writer shares.
        const ApiAnswer answer =
            i % 2 == 0 ? server_.send({.method = "POST",
                                       .path = "alerts",
                                       .body = alert_body("w" + std::to_string(w)).dump(),
                                       .project = w % 2 == 0 ? "p" : "q"})
                       : server_.send({.method = "PUT",
                                       .path = "alerts/" + shared,
                                       .body = alert_body("w" + std::to_string(w)).dump()});
        if (answer.status == 200) {
          ++succeeded;
        } else {
          failures[w] += std::to_string(answer.status) + " " + answer.body + "\n";
        }
      }
    });
  }
  for (std::thread& writer : writers) {
    writer.join();
  }
  // Every one of the 80 requests must have answered 200.
  EXPECT_EQ(succeeded, kWriters * kWritesEach);
  for (const std::string& failure : failures) {
    EXPECT_EQ(failure, "");
  }
  auto conn = server_.conn();
  // Even writers create in "p" and odd writers create in "q", so exactly two project rows exist at
  // the end.
  EXPECT_EQ(store::test::count_rows(*conn, "projects"), 2);
  // 1 shared alert plus 16 × 3 creates gives 49. Each alert has one trigger row, so replaces add
  // no trigger rows and the trigger count is also 49.
  EXPECT_EQ(store::test::count_rows(*conn, "alerts"), 1 + kWriters * 3);
  EXPECT_EQ(store::test::count_rows(*conn, "alert_triggers"), 1 + kWriters * 3);
}

}  // namespace
}  // namespace zanvil::alerts::api::test
