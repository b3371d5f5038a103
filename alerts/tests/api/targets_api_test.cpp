// The targets routes over loopback HTTP, authenticated against the substitute query server.

#include <algorithm>
#include <string>
#include <vector>

#include "alerts/tests/api/api_test_helpers.hpp"
#include "alerts/tests/api/api_test_server.hpp"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zanvil::alerts::api::test {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Each test gets its own server and store, so counts and list contents start empty.
class TargetsApi : public ::testing::Test {
 protected:
  // Writes to the store directly through the server's connection, to reach states the API cannot
  // create, such as a target without its settings row; the connection is released when the call
  // returns.
  void exec_sql(const std::string& sql) {
    auto conn = server_.conn();
    conn->exec(sql);
  }

  ApiTestServer server_;
};

TEST_F(TargetsApi, CreateAnswersTheTargetAsSentWithItsIdAndScopeAndGetAnswersTheSame) {
  const ApiAnswer created = server_.send(
      {.method = "POST", .path = "targets", .body = target_body("pager", "page-it").dump()});
  ASSERT_EQ(created.status, 200) << created.body;
  // Members are written in a fixed order: the id and scope come first, then the body's own fields.
  EXPECT_THAT(member_order(created.body),
              ElementsAre("id", "universe", "project", "name", "target_type", "workflow1",
                          "notify_on_recovery"));
  const std::string id = created.json["id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(created.json["universe"], "u");
  EXPECT_EQ(created.json["project"], "p");
  EXPECT_EQ(created.json["name"], "pager");
  EXPECT_EQ(created.json["target_type"], "workflow1");
  // The workflow1 object carries the workflow name passed as target_body's second argument.
  EXPECT_EQ(created.json["workflow1"], (nlohmann::json{{"workflow_name", "page-it"}}));
  EXPECT_EQ(created.json["notify_on_recovery"], false);  // a body without it: off

  const ApiAnswer read = server_.send({.path = "targets/" + id});
  EXPECT_EQ(read.status, 200);
  // The two bodies are compared as text, so GET must write the same members, values and order as
  // the create answer.
  EXPECT_EQ(read.body, created.body);
}

TEST_F(TargetsApi, ListPagesThroughEveryTargetOnceToAFinalEmptyPage) {
  std::vector<std::string> created;
  // 150 targets with limit 100 give one full page and one partial page.
  for (int i = 0; i < 150; ++i) {
    created.push_back(create(server_, "targets", target_body("t" + std::to_string(i))));
  }
  // A target in project "q" must not appear in project "p"'s pages.
  create(server_, "targets", target_body("another project's"), "q");
  // The list is expected in id order, so the created ids are sorted before they are compared.
  std::ranges::sort(created);

  const Paged paged = page_through(server_, "targets", "limit=100");
  // The page of 50 still ends with a token, so paging ends only at an empty page, not at a short
  // one.
  EXPECT_THAT(paged.page_sizes, ElementsAre(100, 50, 0));
  EXPECT_EQ(paged.ids, created);

  const ApiAnswer empty = server_.send({.path = "targets", .extra_query = "limit=0"});
  // A limit of 0 answers no values and a null token, so it ends paging at once.
  EXPECT_EQ(empty.body, R"({"values":[],"next_page_token":null})");
}

TEST_F(TargetsApi, ReplaceChangesNameAndWorkflowAndEchoesTheBodyWithThePathId) {
  const std::string id = create(server_, "targets", target_body("before", "old-workflow"));
  const ApiAnswer replaced = server_.send({.method = "PUT",
                                           .path = "targets/" + id,
                                           .body = target_body("after", "new-workflow").dump()});
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  // The expected answer is the sent body plus the path's id, the scope, and notify_on_recovery
  // false; JSON equality checks values but not member order.
  nlohmann::json expected = target_body("after", "new-workflow");
  expected["id"] = id;
  expected["universe"] = "u";
  expected["project"] = "p";
  expected["notify_on_recovery"] = false;
  EXPECT_EQ(replaced.json, expected);
  EXPECT_EQ(server_.send({.path = "targets/" + id}).body, replaced.body);
}

TEST_F(TargetsApi, TheRecoveryChoiceIsStoredReadAndListedAndAReplaceWithoutItSwitchesItOff) {
  nlohmann::json opted_in = target_body("pager");
  opted_in["notify_on_recovery"] = true;
  const ApiAnswer created =
      server_.send({.method = "POST", .path = "targets", .body = opted_in.dump()});
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(created.json["notify_on_recovery"], true);
  const std::string id = created.json["id"];
  // Reads the stored value back through GET after each write.
  const auto stored = [&] {
    return server_.send({.path = "targets/" + id}).json["notify_on_recovery"];
  };
  EXPECT_EQ(stored(), true);
  EXPECT_EQ(server_.send({.path = "targets"}).json["values"][0]["notify_on_recovery"], true);

  // The PUTs run in order on one target, and each row's expected value follows from its own body
  // alone: after opted_in stores true, the explicit false switches it off again.
  const struct {
    nlohmann::json body;
    bool expected;
  } replacements[] = {
      {target_body("pager"), false},  // what a client that does not know the member sends
      {opted_in, true},
      {[&] {
         nlohmann::json body = target_body("pager");
         body["notify_on_recovery"] = false;
         return body;
       }(),
       false},
  };
  for (const auto& replacement : replacements) {
    const ApiAnswer replaced =
        server_.send({.method = "PUT", .path = "targets/" + id, .body = replacement.body.dump()});
    ASSERT_EQ(replaced.status, 200) << replaced.body;
    EXPECT_EQ(replaced.json["notify_on_recovery"], replacement.expected) << replacement.body;
    EXPECT_EQ(stored(), replacement.expected) << replacement.body;
  }
}

TEST_F(TargetsApi, DeleteAnswersOkOnceThenNotFoundAndAlertsThatNamedItLoseIt) {
  const std::string kept = create(server_, "targets", target_body("kept"));
  const std::string doomed = create(server_, "targets", target_body("doomed"));
  // The alert names both targets, so deleting one must leave the other in its list.
  const std::string alert = create(server_, "alerts", alert_body("watched", {kept, doomed}));

  const ApiAnswer deleted = server_.send({.method = "DELETE", .path = "targets/" + doomed});
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"result":"ok"})");
  // A second delete finds nothing, so deletion is answered ok only once.
  const ApiAnswer again = server_.send({.method = "DELETE", .path = "targets/" + doomed});
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.error_message(), "target not found");

  const ApiAnswer read = server_.send({.path = "alerts/" + alert});
  EXPECT_EQ(read.status, 200);
  // The deleted target's id is gone from the alert's targets and the kept one remains.
  EXPECT_EQ(read.json["targets"], (nlohmann::json{kept}));
  // The alert can be written again with the targets that remain.
  const ApiAnswer rewritten = server_.send(
      {.method = "PUT", .path = "alerts/" + alert, .body = alert_body("watched", {kept}).dump()});
  EXPECT_EQ(rewritten.status, 200) << rewritten.body;
}

TEST_F(TargetsApi, BodiesThatAreNoTargetAreRefusedBeforeAnythingIsWritten) {
  nlohmann::json other_type = target_body();
  other_type["target_type"] = "email";
  nlohmann::json without_type = target_body();
  without_type.erase("target_type");
  nlohmann::json without_settings = target_body();
  without_settings.erase("workflow1");
  nlohmann::json recovery_as_text = target_body();
  recovery_as_text["notify_on_recovery"] = "yes";
  // Each body would fail on a single rule: an unknown type, a missing member, a member given
  // twice, or a wrong value type.
  const std::pair<std::string, std::string> cases[] = {
      {other_type.dump(),
       "Error deserializing JSON: unknown variant `email`, expected `workflow1` at target_type"},
      {without_type.dump(), "Error deserializing JSON: missing field `target_type`"},
      {without_settings.dump(), "Error deserializing JSON: missing field `workflow1`"},
      {R"({"name":"n","target_type":"workflow1","workflow1":{"workflow_name":"a"},)"
       R"("workflow1":{"workflow_name":"b"}})",
       "Error deserializing JSON: duplicate field `workflow1`..."},
      {recovery_as_text.dump(), "Error deserializing JSON: invalid type..."},
  };
  for (const auto& [body, message] : cases) {
    const ApiAnswer answer = server_.send({.method = "POST", .path = "targets", .body = body});
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_EQ(answer.error_code(), 32768) << body;
    // Messages ending in "..." are checked only up to that point, because the reader adds more
    // text after it.
    if (message.ends_with("...")) {
      EXPECT_THAT(answer.error_message(), StartsWith(message.substr(0, message.size() - 3)));
    } else {
      EXPECT_EQ(answer.error_message(), message);
    }
  }
  // None of the refused bodies created a target.
  EXPECT_EQ(page_through(server_, "targets", "").ids.size(), 0u);
}

TEST_F(TargetsApi, ATargetWithoutItsSettingsIsNotFoundAloneAndFailsItsListPage) {
  const std::string id = create(server_, "targets", target_body());
  // Only the settings row is deleted, so the target row stays but can no longer be read whole.
  exec_sql("DELETE FROM workflow1_target_configurations WHERE target_id = '" + id + "'");
  // Both the read by id and the list page that holds the target fail, and both name the missing
  // settings.
  for (const ApiCall& call : {ApiCall{.path = "targets/" + id}, ApiCall{.path = "targets"}}) {
    const ApiAnswer answer = server_.send(call);
    EXPECT_EQ(answer.status, 404) << call.path;
    EXPECT_EQ(answer.error_message(), "workflow1_target_configuration not found");
  }
}

TEST_F(TargetsApi, ReplacingATargetWithoutItsSettingsAnswersNotFoundAsGetDoesAndWritesNothing) {
  const std::string id = create(server_, "targets", target_body("before", "old-workflow"));
  exec_sql("DELETE FROM workflow1_target_configurations WHERE target_id = '" + id + "'");
  // The GET's answer for the same broken state is kept, so the PUT's message can be compared with
  // it.
  const ApiAnswer read = server_.send({.path = "targets/" + id});

  const ApiAnswer replaced = server_.send({.method = "PUT",
                                           .path = "targets/" + id,
                                           .body = target_body("after", "new-workflow").dump()});
  EXPECT_EQ(replaced.status, 404) << replaced.body;
  EXPECT_EQ(replaced.error_code(), 4);
  EXPECT_EQ(replaced.error_message(), read.error_message());

  auto conn = server_.conn();
  // The target row keeps its old name and no settings row was written, so the refused PUT changed
  // neither table.
  EXPECT_EQ(conn->execAndGet("SELECT name FROM targets WHERE id = '" + id + "'").getString(),
            "before");
  EXPECT_EQ(conn->execAndGet("SELECT count(*) FROM workflow1_target_configurations").getInt(), 0);
}

}  // namespace
}  // namespace zanvil::alerts::api::test
