// POST alerts/preview over loopback HTTP: the checks of create, one evaluation through the
// engine's code against the substitute query server, nothing stored, and its turns at the query
// server.

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "alerts/src/engine/evaluation/alert_evaluation_metrics.hpp"
#include "alerts/tests/api/api_test_helpers.hpp"
#include "alerts/tests/api/api_test_server.hpp"
#include "alerts/tests/upgrade/upgrade_fixture.hpp"
#include "testsupport/src/curl_client.hpp"
#include "testsupport/src/scoped_log_filter.hpp"
#include "testsupport/src/wait_until.hpp"
#include "utils/src/log.hpp"
#include "utils/src/time_helpers.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zanvil::alerts::api::test {
namespace {

using ::testing::ElementsAre;

// Crashes counted per error type; the trigger watches that count.
constexpr std::string_view kCountPerErrorType =
    R"({"group":["error.type"],"fold":{"error.type":[["count"]]}})";

// Builds an alert named "crash spike" whose first trigger compares the per-error-type count
// against the two thresholds. kCountPerErrorType computes that count, hence the aggregation column
// "error.type".
nlohmann::json count_alert(double warning, double critical) {
  nlohmann::json body = alert_body("crash spike");
  body["query"] = kCountPerErrorType;
  body["triggers"][0]["aggregation"]["column"] = "error.type";
  body["triggers"][0]["warning_threshold"] = warning;
  body["triggers"][0]["critical_threshold"] = critical;
  return body;
}

// One group as the example groups of count_alert write it: the group's count under the
// trigger (thresholds and values are floats) and its level.
std::string example_group(std::string_view key, int count, std::string_view level, int warning,
                          int critical) {
  // This must match the engine's text byte for byte: thresholds and value carry ".0", the operator
  // is "ge", and doubled braces are literal braces in fmt.
  return fmt::format(
      R"({{"key":"{}","triggers":[{{"trigger":{{"aggregation":{{"column":"error.type",)"
      R"("index":0}},"comparison_operator":"ge","warning_threshold":{}.0,)"
      R"("critical_threshold":{}.0}},"value":{}.0,"level":"{}"}}]}})",
      key, warning, critical, count, level);
}

// Every row of every table of the store.
zanvil::alerts::test::TableRows every_row(const ApiTestServer& server) {
  // Opens a connection to the server's store. Snapshots taken before and after a preview are
  // compared to show that it wrote nothing.
  auto conn = server.conn();
  return zanvil::alerts::test::store_rows(*conn, zanvil::alerts::test::store_columns(*conn));
}

// Snapshots every U64 counter of the process-wide evaluation metrics, keyed by field name. Fields
// of any other kind fail get_if and are skipped, and equal snapshots show that a preview left the
// engine's counters alone.
std::map<std::string, std::uint64_t> engine_counters() {
  std::map<std::string, std::uint64_t> counters;
  auto& metrics = alert_evaluation_metrics();
  for (const auto& field : AlertEvaluationMetrics::fields()) {
    if (const auto* counter =
            std::get_if<zv::circonus::U64Metric AlertEvaluationMetrics::*>(&field.member)) {
      // counter points to a member, so metrics.**counter is the metric it names.
      counters[std::string(field.name)] = (metrics.**counter).get();
    }
  }
  return counters;
}

class AlertPreviewApi : public ::testing::Test {
 protected:
  // Defaults to project p and the token kAda; the access tests pass other projects and tokens.
  ApiAnswer preview(const nlohmann::json& body, const std::string& project = "p",
                    std::string token = std::string(kAda)) const {
    return server_.send({.method = "POST",
                         .path = "alerts/preview",
                         .body = body.dump(),
                         .project = project,
                         .token = std::move(token)});
  }

  // Adds `count` crash records of `error_type`, received a minute ago (inside the window of a
  // preview of this second), to project "p".
  void add_records(std::string_view error_type, int count) {
    // One minute before now, so the records fall inside the window a preview evaluates, which
    // starts at floor(now − 3600).
    const auto received = static_cast<std::uint64_t>(zv::utils::get_time()) - 60;
    const nlohmann::json body = {
        {"records",
         {{{"error.type", error_type}, {"timestamp.received", received}, {"count", count}}}}};
    // The records go straight to the substitute query server's control endpoint, in universe u and
    // project p, not through the alerts API.
    const auto answer =
        zv::testing::curl({.url = server_.ombrexd_url() + "control/records?universe=u&project=p",
                           .method = "POST",
                           .body = body.dump(),
                           .headers = {"Content-Type: application/json"}});
    ASSERT_EQ(answer.status, 200) << answer.body;
  }

  ApiTestServer server_;
};

TEST_F(AlertPreviewApi, RefusesEveryDefinitionCreateRefusesWithItsAnswerAndWritesNothing) {
  // foreign_target belongs to project q. Naming it from project p is among the refused
  // definitions.
  const std::string target = create(server_, "targets", target_body());
  const std::string foreign_target = create(server_, "targets", target_body(), "q");
  const auto before = every_row(server_);
  for (const RefusedDefinition& refused : refused_definitions(target, foreign_target)) {
    expect_refusal(preview(refused.body), refused, "POST alerts/preview");
  }
  // No refused preview changed any row of any table.
  EXPECT_EQ(every_row(server_), before);
}

TEST_F(AlertPreviewApi, AProjectWithoutRowsIsCheckedAsCreateChecksItButNotCreated) {
  server_.log_in();
  nlohmann::json with_unknown_target = count_alert(10, 100);
  // A target id that does not exist: both preview and create answer 404, "target not found", code
  // 4.
  with_unknown_target["targets"] = {"no-such-target"};

  const ApiAnswer refused = preview(with_unknown_target);
  EXPECT_EQ(refused.status, 404) << refused.body;
  EXPECT_EQ(refused.error_message(), "target not found");
  EXPECT_EQ(refused.error_code(), 4);
  // With a valid body the preview succeeds, yet no universe or project row appears: preview checks
  // the scope but creates nothing.
  EXPECT_EQ(preview(count_alert(10, 100)).status, 200);
  {
    auto conn = server_.conn();
    EXPECT_EQ(store::test::count_rows(*conn, "universes"), 0);
    EXPECT_EQ(store::test::count_rows(*conn, "projects"), 0);
  }

  // Create answers the same, and leaves the universe and project rows behind.
  const ApiAnswer created =
      server_.send({.method = "POST", .path = "alerts", .body = with_unknown_target.dump()});
  EXPECT_EQ(created.status, refused.status);
  EXPECT_EQ(created.body, refused.body);
  auto conn = server_.conn();
  // Create's refusal matches preview's in status and body, but unlike preview it leaves the
  // project row behind.
  EXPECT_EQ(store::test::count_rows(*conn, "projects"), 1);
}

TEST_F(AlertPreviewApi, AnswersTheEvaluationOfNowInTheHistorysMemberOrderWithoutStoringIt) {
  server_.log_in();
  // Sets up 150 SIGSEGV and 3 Abort crashes. Against thresholds 10/100 SIGSEGV is critical and
  // Abort stays below warning; against 1000/2000 both are untriggered.
  add_records("SIGSEGV", 150);
  add_records("Abort", 3);
  const auto rows_before = every_row(server_);
  const auto counters_before = engine_counters();
  struct Case {
    const char* what;
    int warning;
    int critical;
    std::string example_groups;
    std::vector<int> counts;  // warning and critical triggers, warning and critical groups
  };
  // In the first case the counts are {0, 1, 0, 1}: SIGSEGV passes both thresholds but counts only
  // as critical. The example-group order differs between the cases and is compared exactly.
  const std::vector<Case> cases = {
      {"triggers",
       10,
       100,
       fmt::format("[{},{}]", example_group("SIGSEGV", 150, "Critical", 10, 100),
                   example_group("Abort", 3, "Untriggered", 10, 100)),
       {0, 1, 0, 1}},
      {"stays quiet",
       1000,
       2000,
       fmt::format("[{},{}]", example_group("Abort", 3, "Untriggered", 1000, 2000),
                   example_group("SIGSEGV", 150, "Untriggered", 1000, 2000)),
       {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // before and after bracket the request; evaluated_at must fall between floor(before) and
    // after.
    const double before = zv::utils::get_time();
    const ApiAnswer answer = preview(count_alert(c.warning, c.critical));
    const double after = zv::utils::get_time();
    ASSERT_EQ(answer.status, 200) << c.what << ": " << answer.body;
    EXPECT_THAT(
        member_order(answer.body),
        ElementsAre("evaluated_at", "evaluation_start", "evaluation_end", "query", "example_groups",
                    "error", "warning_trigger_count", "critical_trigger_count",
                    "warning_group_count", "critical_group_count"))
        << c.what;
    const nlohmann::json& json = answer.json;
    const double now = json["evaluated_at"].get<double>();
    EXPECT_GE(now, std::floor(before)) << c.what;
    EXPECT_LE(now, after) << c.what;
    // The window ends at the whole second of evaluated_at and starts 3600 s before it, floored.
    // For example, now = 5000.7 gives end 5000 and start floor(1400.7) = 1400.
    EXPECT_EQ(json["evaluation_end"], std::floor(now)) << c.what;
    EXPECT_EQ(json["evaluation_start"], std::floor(now - 3600)) << c.what;
    EXPECT_EQ(json["query"], kCountPerErrorType) << c.what;
    EXPECT_EQ(json["example_groups"], c.example_groups) << c.what;
    EXPECT_TRUE(json["error"].is_null()) << c.what;
    EXPECT_EQ((std::vector<int>{json["warning_trigger_count"], json["critical_trigger_count"],
                                json["warning_group_count"], json["critical_group_count"]}),
              c.counts)
        << c.what;
  }
  // After both cases no row and no engine counter has changed, so a preview neither stores its
  // evaluation nor counts it.
  EXPECT_EQ(every_row(server_), rows_before);
  EXPECT_EQ(engine_counters(), counters_before);
}

TEST_F(AlertPreviewApi, AFailedEvaluationIsASuccessfulPreviewWithTheEnginesErrorText) {
  add_records("SIGSEGV", 150);
  const auto rows_before = every_row(server_);
  const auto counters_before = engine_counters();

  nlohmann::json unknown_aggregate = count_alert(10, 100);
  // memory.used names an aggregate the query does not compute.
  unknown_aggregate["triggers"][0]["aggregation"]["column"] = "memory.used";
  nlohmann::json before_the_epoch = count_alert(10, 100);
  // A query_period of 1e10 seconds puts the window's start before the epoch, so the evaluation
  // ends up with no window at all.
  before_the_epoch["query_period"] = 1e10;
  struct Case {
    const char* what;
    nlohmann::json body;
    bool logged_in;
    std::string error;  // "<start>" stands for the window's start
    bool has_window;
  };
  const std::vector<Case> cases = {
      {"no login for the universe", count_alert(10, 100), false, "Universe u not found", true},
      {"an aggregate the query does not compute", unknown_aggregate, true,
       R"(Aggregate AggregateIdentifier { column: "memory.used", index: 0 } not found)", true},
      {"a window before the epoch", before_the_epoch, true,
       "invalid format for Got a negative start: <start>", false},
  };
  for (const Case& c : cases) {
    // The first case runs before any login, so the query server does not know universe u. Once
    // logged in, the later cases stay logged in.
    if (c.logged_in) {
      server_.log_in();
    }
    const ApiAnswer answer = preview(c.body);
    ASSERT_EQ(answer.status, 200) << c.what << ": " << answer.body;
    const nlohmann::json& json = answer.json;
    const double now = json["evaluated_at"].get<double>();
    std::string error = c.error;
    // The placeholder "<start>" has 7 characters. It is replaced with now − 1e10 as fmt prints it;
    // for example, now = 100.5 gives -9999999899.5.
    if (const auto at = error.find("<start>"); at != std::string::npos) {
      error.replace(at, 7, fmt::format("{}", now - 1e10));
    }
    EXPECT_EQ(json["error"], error) << c.what;
    // Every failed evaluation is still a 200 with empty example groups and zero counts, and the
    // query is echoed as sent.
    EXPECT_EQ(json["example_groups"], "[]") << c.what;
    for (const char* count : {"warning_trigger_count", "critical_trigger_count",
                              "warning_group_count", "critical_group_count"}) {
      EXPECT_EQ(json[count], 0) << c.what << " " << count;
    }
    EXPECT_EQ(json["query"], c.body["query"]) << c.what;
    if (c.has_window) {
      EXPECT_EQ(json["evaluation_end"], std::floor(now)) << c.what;
    } else {
      // Without a window, start and end both equal evaluated_at itself, not its floor.
      EXPECT_EQ(json["evaluation_start"], now) << c.what;
      EXPECT_EQ(json["evaluation_end"], now) << c.what;
    }
  }

  // A query server that fails the query.
  server_.ombrexd().state().faults.set({.failure_rate = 1});
  // A failure_rate of 1 makes the substitute query server fail every query. The preview still
  // answers 200, with the query server's error as its text.
  const ApiAnswer failed = preview(count_alert(10, 100));
  ASSERT_EQ(failed.status, 200) << failed.body;
  EXPECT_EQ(failed.json["error"], "crdb request failed: injected failure");
  EXPECT_EQ(failed.json["critical_group_count"], 0);

  // Failed previews leave rows and counters unchanged as well.
  EXPECT_EQ(every_row(server_), rows_before);
  EXPECT_EQ(engine_counters(), counters_before);
}

TEST_F(AlertPreviewApi, IsAuthenticatedAndScopedToTheCallersProject) {
  server_.log_in();
  const std::string body = count_alert(10, 100).dump();
  // A request with no token is refused with 400 before any project check.
  const ApiAnswer without_token =
      server_.send_raw({.url = server_.url("alerts/preview", "universe=u&project=p"),
                        .method = "POST",
                        .body = body,
                        .headers = {"X-Ombrex-Location: " + server_.ombrexd_url(),
                                    "Content-Type: application/json"}});
  EXPECT_EQ(without_token.status, 400);
  struct Case {
    const char* what;
    std::string token;
    std::string project;
    long status;
  };
  // An unknown token, or a user not allowed in p, both get 401 with code 6. kBob acting in its own
  // project q succeeds.
  for (const Case& c : {
           Case{"an unknown token", "nobody", "p", 401},
           Case{"a project the user may not act in", std::string(kBob), "p", 401},
           Case{"the user's own project", std::string(kBob), "q", 200},
       }) {
    const ApiAnswer answer = preview(count_alert(10, 100), c.project, c.token);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    if (c.status == 401) {
      EXPECT_EQ(answer.error_message(), "Unauthorized request") << c.what;
      EXPECT_EQ(answer.error_code(), 6) << c.what;
    }
  }
}

TEST_F(AlertPreviewApi, GetOnThePreviewPathIsAnAlertIdAndOtherMethodsAreNotAllowed) {
  // GET on this path reads an alert whose id is "preview", so it answers "alert not found". PATCH
  // on the same path is 405.
  EXPECT_EQ(server_.send({.path = "alerts/preview"}).error_message(), "alert not found");
  EXPECT_EQ(server_.send({.method = "PATCH", .path = "alerts/preview"}).status, 405);
}

// Previews held at the query server: a server whose blocking pool has one thread more than
// previews may ask at once, and a query server with room for those queries and for the
// authentication of every request.
class PreviewTurnsTest : public ::testing::Test {
 protected:
  // Sends `count` previews at once, each from its own thread, and counts their answers by
  // status.
  void send_previews(int count) {
    for (int i = 0; i < count; ++i) {
      // Threads are started here but not joined; join_previews, or TearDown after a failed
      // assertion, joins them.
      previews_.emplace_back([this] {
        const ApiAnswer answer = server_.send(
            {.method = "POST", .path = "alerts/preview", .body = count_alert(10, 100).dump()});
        // Every preview thread writes the shared tallies, so each update is made under the lock.
        std::lock_guard lock(mutex_);
        statuses_[answer.status] += 1;
        // A 200 can still carry an evaluation error. Those errors are collected apart from
        // refusals so the tests can require that there are none.
        if (answer.status == 200 && !answer.json["error"].is_null()) {
          errors_.push_back(answer.json["error"].get<std::string>());
        }
        if (answer.status != 200) {
          refusals_.push_back(fmt::format("{} {}", answer.error_code(), answer.error_message()));
        }
      });
    }
  }

  void join_previews() {
    for (std::thread& preview : previews_) {
      preview.join();
    }
    previews_.clear();
  }

  int answered(long status) {
    std::lock_guard lock(mutex_);
    // A locked read; the map's operator[] inserts a zero entry for a status not yet seen.
    return statuses_[status];
  }

  void TearDown() override {
    // Held queries are let go only when the faults are cleared, so TearDown clears them before
    // joining. Otherwise the joins would wait on threads still held at the query server.
    server_.ombrexd().state().faults.set({});
    join_previews();
  }

  // Eight previews may query at once. The server gets one blocking thread more than that, and the
  // query server 64, so it can still authenticate every request.
  static constexpr std::size_t kAsking = 8;
  ApiTestServer server_{{.blocking_threads = kAsking + 1, .ombrexd_blocking_threads = 64}};
  std::vector<std::thread> previews_;
  std::mutex mutex_;
  std::map<long, int> statuses_;
  std::vector<std::string> errors_;    // of answered previews
  std::vector<std::string> refusals_;  // code and message of the others
};

TEST_F(PreviewTurnsTest, NineConcurrentPreviewsAllAnswerAndOtherRequestsAreServedMeanwhile) {
  server_.log_in();
  auto& ombrexd = server_.ombrexd();
  // With hold set, each query stays at the query server until the faults are cleared.
  ombrexd.state().faults.set({.hold = true});
  // Debug logging for alert_preview makes the "waits for a turn" line appear in the capture.
  const zv::testing::ScopedLogFilter preview_debug("info,zanvil_alerts::api::alert_preview=debug");
  const zv::log::LogCapture logs;
  send_previews(9);
  // Waits until eight queries are held and the ninth preview has logged that it waits for a turn.
  ASSERT_TRUE(zv::testing::wait_until([&] {
    return ombrexd.state().faults.held() == kAsking && logs.contains("waits for a turn");
  }));

  // Eight pool threads wait for the query server, the ninth preview waits for a turn: the one
  // thread left serves the other requests.
  const ApiAnswer listed = server_.send({.path = "alerts"});
  EXPECT_EQ(listed.status, 200) << listed.body;
  // The created target's id is 36 characters long, the length of a textual UUID. The remaining
  // pool thread served it while the previews waited.
  EXPECT_EQ(create(server_, "targets", target_body()).size(), 36u);
  EXPECT_EQ(answered(200), 0);
  // Only the eight held queries have reached the query server; the ninth preview has not asked
  // yet.
  EXPECT_EQ(ombrexd.state().stats.queries.load(), kAsking);

  ombrexd.state().faults.set({});
  join_previews();
  // Once released, all nine answer 200 without error. The peak in flight stays at eight, so the
  // ninth queried only after a turn came free.
  EXPECT_EQ(answered(200), 9);
  EXPECT_THAT(errors_, ::testing::IsEmpty());
  EXPECT_EQ(ombrexd.state().stats.queries.load(), 9u);
  EXPECT_EQ(ombrexd.state().stats.peak_queries_in_flight.load(), kAsking);
}

TEST_F(PreviewTurnsTest, BeyondThirtyTwoWaitingAPreviewIsAnswered503) {
  server_.log_in();
  server_.ombrexd().state().faults.set({.hold = true});
  // Eight previews hold turns at the query server, 32 more wait, and the 41st finds no place left.
  send_previews(8 + 32 + 1);
  ASSERT_TRUE(zv::testing::wait_until([&] { return answered(503) == 1; }));
  server_.ombrexd().state().faults.set({});
  join_previews();
  // The 40 that held or waited are answered once the hold ends. The one refused gets 503 with code
  // 65537.
  EXPECT_EQ(answered(200), 8 + 32);
  EXPECT_EQ(answered(503), 1);
  EXPECT_THAT(errors_, ::testing::IsEmpty());
  EXPECT_THAT(refusals_, ElementsAre("65537 Too many alert previews are waiting for the query "
                                     "server; try again later"));
}

}  // namespace
}  // namespace zanvil::alerts::api::test
