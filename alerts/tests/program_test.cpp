// Runs the built zanvil-alerts executable the way a service manager would and checks what it
// prints, what it serves and how it exits.

#include <signal.h>

#include <chrono>
#include <optional>
#include <thread>

#include "alerts/tests/program_harness.hpp"
#include "alerts/tests/test_setup.hpp"
#include "testsupport/src/curl_client.hpp"
#include "testsupport/src/recording_http_server.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "testsupport/src/wait_until.hpp"
#include "tools/fake_ombrexd/src/fake_server.hpp"
#include "tools/fake_ombrexd/src/handshake_initiator.hpp"
#include "utils/src/json/json_reader.hpp"
#include "utils/src/process_helpers/child_process.hpp"
#include "utils/src/process_helpers/run_with_timeout.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zanvil::alerts {
namespace {

namespace ph = zv::utils::process_helpers;
using namespace std::chrono_literals;
using zv::testing::TempDir;

using test::EndToEndQueryServer;
using test::Program;
using test::ProgramRun;

// Every malformed configuration must end the run with exit code 1, print the error chain that
// starts at loading the file, name the specific cause, and leave no data directory behind.
TEST_F(Program, MalformedConfigurationStopsStartUpWithTheChainAndNothingWritten) {
  // Each case pairs a configuration text with a fragment of the cause the program must print;
  // 2147483648 is one more than 2147483647, the largest 32-bit signed integer, so it is rejected
  // at the field's bounds check.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"logging": )", "caused by: parse error at line 1, column 13"},
      {R"({"logging": {"level": 5}})",
       "caused by: invalid type: integer `5`, expected a string at logging.level"},
      {R"({"retention": {}, "retention": {}})", "caused by: duplicate field `retention`"},
      {R"({"retention": {"loop_interval": "10 parsecs"}})",
       "caused by: unknown time unit \"parsecs\""},
      {R"({"retention": {"iteration_limit": 2147483648}})",
       "caused by: invalid value: integer `2147483648`, expected an integer at most 2147483647 "
       "at retention.iteration_limit"},
      {R"({"locations_allowed": ["(unclosed"]})", "caused by: Invalid regex"},
      {R"({"zanvil": {"url": "not a url", "token": "t"}})",
       "expected a string representing a valid url at zanvil.url"},
      {R"({"evaluation": {"scheduler": {"jitter_multiplier": "high"}}})",
       "expected f64 at evaluation.scheduler.jitter_multiplier"},
  };
  // run_to_exit goes through command_of, which rewrites alerts.conf and removes stderr.txt before
  // the program starts, so each case reads only its own run's errors.
  for (const auto& [config, expected] : cases) {
    const ProgramRun result = run_to_exit(config);
    EXPECT_EQ(result.status.code(), 1) << config;
    // This prefix is the same for every case and shows the failure came from reading the
    // configuration file, not from a later check.
    EXPECT_NE(result.stderr_text.find("error: failed to load configuration file\ncaused by: "
                                      "reading "),
              std::string::npos)
        << config << "\n"
        << result.stderr_text;
    EXPECT_NE(result.stderr_text.find(expected), std::string::npos) << config << "\n"
                                                                    << result.stderr_text;
    // A missing data directory shows start-up stopped before anything was written.
    EXPECT_FALSE(std::filesystem::exists(data_root())) << config;
  }
}

// These configurations parse but fail later checks; the third element says whether the data
// directory must still be absent when the program exits.
TEST_F(Program, InvalidSettingsThatReadFineStopStartUp) {
  // Settings checked with the configuration stop start-up before anything is written.
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {R"({"coordination": {"token": "", "nodes": []}})",
       "error: ConfigValidation: Service authentication token for coordination must not be the "
       "empty string\n",
       true},
      {R"({"notification": {"universe_domain_suffix_override": ".example .com"}})",
       "Invalid notification block in service configuration file: invalid URL", true},
      {R"({"evaluation": {"scheduler": {"jitter_multiplier": 1.5}}})",
       "error: invalid evaluation.scheduler configuration\ncaused by: jitter_multiplier must be "
       "between 0.0 and 1.0\n",
       true},
      {R"({"evaluation": {"scheduler": {"high_watermark": 300}}})",
       "caused by: high_watermark may not be greater than max_scheduled\n", true},
      {R"({"database": {"client": "sqlite3", "connection": {"filename": "alerts.db"}}})",
       "error: failed initialization: db parent dir\n", false},
      {R"({"ssl": {"key": "/nonexistent/key.pem", "cert": "/nonexistent/cert.pem"}})",
       "error: ", false},
  };
  for (const auto& [config, expected, writes_nothing] : cases) {
    const ProgramRun result = run_to_exit(config);
    EXPECT_EQ(result.status.code(), 1) << config;
    EXPECT_NE(result.stderr_text.find(expected), std::string::npos) << config << "\n"
                                                                    << result.stderr_text;
    // The cases marked false, the SQLite database and the SSL files, may create the data directory
    // before they fail, so absence is only checked for the others.
    if (writes_nothing) {
      EXPECT_FALSE(std::filesystem::exists(data_root())) << config;
    }
    // The next case must start without a data directory; remove_all on a path that does not exist
    // removes nothing and does not fail.
    std::filesystem::remove_all(data_root());
  }
}

// A regular file stands where a directory is needed, so creating blocker/db fails with ENOTDIR,
// which the program must report as "Not a directory".
TEST_F(Program, DatabaseDirectoryThatCannotBeCreatedNamesTheDirectoryAndTheCause) {
  const auto blocker = dir_.write("blocker", "a file where a directory should be");
  const ProgramRun result =
      run_to_exit(R"({"database": {"client": "sqlite3", "connection": {"filename": ")" +
                  (blocker / "db" / "alerts.db").string() + R"("}}})");
  EXPECT_EQ(result.status.code(), 1);
  // The whole message is matched: the failed step, the exact directory it tried to create and the
  // cause on the next line.
  EXPECT_NE(result.stderr_text.find("error: failed initialization: mkdir -p " +
                                    (blocker / "db").string() + "\ncaused by: Not a directory\n"),
            std::string::npos)
      << result.stderr_text;
}

// The empty configuration "{}" runs the program on its defaults.
TEST_F(Program, ServesItsStatusPageReloadsOnHangupAndStopsCleanlyOnSigterm) {
  auto child = start_serving("{}");
  const auto h1 = get_status();
  EXPECT_EQ(h1.status, 200);
  EXPECT_EQ(h1.body, "<html></html>");
  EXPECT_EQ(h1.headers.at("content-type"), "text/html; charset=utf-8");
  // With prior knowledge curl speaks HTTP/2 from the first byte without an upgrade, so a 2.0
  // answer shows the server accepts HTTP/2 directly.
  EXPECT_EQ(get_status(CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE).http_version, CURL_HTTP_VERSION_2_0);

  // A broken file on reload is only logged; the service keeps running as it was.
  dir_.write("alerts.conf", R"({"logging": )");
  ::kill(child.pid(), SIGHUP);
  // The status check that follows shows the running service kept its earlier configuration after
  // the reload failed.
  EXPECT_TRUE(wait_for_log("Couldn't parse configuration when reloading cluster config"));
  EXPECT_EQ(get_status().status, 200);

  // stop sends SIGTERM by default and waits up to 20 s; code 0 means the shutdown finished on its
  // own.
  const ph::ExitStatus status = stop(child);
  EXPECT_EQ(status.code(), 0);
  EXPECT_NE(stderr_text().find("Received signal SIGTERM. Beginning service shutdown"),
            std::string::npos);
}

// Each named thread is made to fail at its start; the run must abort and post exactly one crash
// report to the configured ingestion server.
TEST_F(Program, AnExceptionEscapingAnyThreadIsFatalAndPostsACrashReport) {
  zv::testing::RecordingHttpServer ingestion;
  // The ingestion server's address becomes zanvil.url, and the token "t0k" must come back in the
  // target of the posted report.
  const std::string config =
      fmt::format(R"({{"zanvil": {{"url": "{}", "token": "t0k"}}}})", ingestion.url(""));
  // The program's own threads, a worker of a pool and the framework's threads started after
  // the crash reports are registered: each fails through the test-only fault switch at its start.
  const std::string_view threads[] = {
      "alert evaluation",       "notification delivery worker",
      "notification promotion", "retention",
      "SIGHUP handler",         "HTTP I/O",
  };
  for (const std::string_view thread : threads) {
    // The recording server keeps requests from every earlier iteration, so the count before this
    // run is taken to check for exactly one new post.
    const std::size_t posts_before = ingestion.requests().size();
    const auto status = ph::run_with_timeout(
        command(config, {{"ZANVIL_SERVICE_TESTING_THREAD_FAULT", std::string(thread)}}), 20s);
    ASSERT_TRUE(status) << thread << ": " << status.error().debug();
    // A fatal thread failure ends the process by SIGABRT, not by an exit code.
    EXPECT_EQ(status->signal(), SIGABRT) << thread << ": " << status->to_string();
    const std::string errors = stderr_text();
    // This log line shows the crash handler was registered with the configured address before the
    // thread failed.
    EXPECT_NE(
        errors.find(fmt::format("Registered panic handler configured to {}", ingestion.url(""))),
        std::string::npos)
        << errors;
    // The thread name fills both placeholders: the thread that failed and the fault injected into
    // it.
    EXPECT_NE(errors.find(fmt::format("fatal: The {0} thread failed: fault injected into the "
                                      "{0} thread\n",
                                      thread)),
              std::string::npos)
        << thread << "\n"
        << errors;
    const auto posts = ingestion.requests();
    ASSERT_EQ(posts.size(), posts_before + 1) << thread;
    EXPECT_EQ(posts.back().target, "/api/post?format=json&token=t0k");
    const auto report = nlohmann::json::parse(posts.back().body);
    EXPECT_EQ(report.at("attributes"), (nlohmann::json{{"application", "alerts"}}));
    // The report's stack for the main thread must contain the fail_thread frame, tying the report
    // to the injected fault.
    EXPECT_NE(report.at("threads").at("main").at("stack").dump().find("fail_thread"),
              std::string::npos)
        << thread;
    // Clears the data directory the run created so the next thread's run starts the same way.
    std::filesystem::remove_all(data_root());
  }
}

TEST_F(Program, AThreadThatCannotBeCreatedStopsStartUp) {
  // The test-only switch keeps the named thread from being created, as a system without threads
  // to spare would.
  const std::pair<std::string_view, std::string_view> loops[] = {
      {"alert evaluation",
       "error: failed initialization: the alert evaluation thread could not "
       "be started\n"},
      {"alert evaluation worker",
       "error: failed initialization: the worker pool for alert "
       "evaluation could not be started\n"},
      {"notification delivery",
       "error: failed initialization: the notification delivery thread "
       "could not be started\n"},
      {"notification promotion",
       "error: failed initialization: the notification promotion "
       "thread could not be started\n"},
      {"retention", "error: failed initialization: the retention thread could not be started\n"},
      {"WAL truncation", "error: Unable to start the WAL truncation thread: "},
      {"HTTP I/O", "error: Unable to start the HTTP server's threads\n"},
  };
  // Each case must exit with code 1, print the start-up error for that thread and the system error
  // text for EAGAIN, the error pthread_create gives when resources are short.
  for (const auto& [thread, expected] : loops) {
    const auto status = ph::run_with_timeout(
        command("{}", {{"ZANVIL_SERVICE_TESTING_THREAD_START_FAILURE", std::string(thread)}}), 20s);
    ASSERT_TRUE(status) << thread << ": " << status.error().debug();
    EXPECT_EQ(status->code(), 1) << thread << ": " << status->to_string();
    const std::string errors = stderr_text();
    EXPECT_NE(errors.find(expected), std::string::npos) << thread << "\n" << errors;
    EXPECT_NE(errors.find(fmt::format("Unable to start the {} thread: Resource temporarily "
                                      "unavailable",
                                      thread)),
              std::string::npos)
        << thread << "\n"
        << errors;
    // Each run leaves its data directory; removing it keeps the cases independent.
    std::filesystem::remove_all(data_root());
  }
}

// Known routes must refuse a request without X-Ombrex-Token with 400, while an unknown route
// answers 404.
TEST_F(Program, ServesTheAlertsRoutesBehindAuthentication) {
  auto child = start_serving("{}");
  const auto url = [&](std::string_view path) {
    // Every request carries universe and project parameters, so a 400 comes from the missing token
    // header, not from missing parameters.
    return fmt::format("http://127.0.0.1:{}/api/alerts/{}?universe=u&project=p", port_, path);
  };
  // Served routes ask for the caller's credentials; unknown ones are not found.
  const auto alerts = zv::testing::curl({.url = url("alerts")});
  EXPECT_EQ(alerts.status, 400);
  EXPECT_EQ(alerts.body, "Missing request header \"X-Ombrex-Token\"");
  // A DELETE on a target id is refused for the same reason before the id is looked up; only the
  // status is checked here.
  const auto targets = zv::testing::curl({.url = url("targets/some-id"), .method = "DELETE"});
  EXPECT_EQ(targets.status, 400);
  const auto notifications = zv::testing::curl({.url = url("notifications")});
  EXPECT_EQ(notifications.status, 400);
  EXPECT_EQ(notifications.body, "Missing request header \"X-Ombrex-Token\"");
  // 404 for an unknown path shows the 400 answers above come from the routes themselves.
  EXPECT_EQ(zv::testing::curl({.url = url("no_such_route")}).status, 404);
  EXPECT_EQ(stop(child).code(), 0);
}

TEST_F(Program, RetentionCanBeDisabledByConfigurationOrEnvironment) {
  // Each case holds the configuration, extra environment and whether "Retention is disabled" must
  // be logged; an empty value still counts as set, and configuration that disables retention wins
  // whatever the variable holds.
  const std::tuple<std::string_view, std::vector<std::pair<std::string, std::string>>, bool>
      cases[] = {
          {"{}", {}, false},
          {R"({"retention": {"enabled": false}})", {}, true},
          {"{}", {{"ZANVIL_ALERTS_DISABLE_RETENTION", ""}}, true},
          {"{}", {{"ZANVIL_ALERTS_DISABLE_RETENTION", "1"}}, true},
          // A value that is not UTF-8 text counts as not set.
          {"{}", {{"ZANVIL_ALERTS_DISABLE_RETENTION", "\xff\xfe"}}, false},
          {R"({"retention": {"enabled": false}})",
           {{"ZANVIL_ALERTS_DISABLE_RETENTION", "\xff"}},
           true},
      };
  // command_of removes any inherited ZANVIL_ALERTS_DISABLE_RETENTION before adding the case's
  // variables, so only the listed value is seen, and the cleared stderr.txt holds only this run's
  // log.
  for (const auto& [config, env, disabled] : cases) {
    auto child = start_serving(config, env);
    EXPECT_EQ(stderr_text().find("Retention is disabled") != std::string::npos, disabled) << config;
    EXPECT_EQ(stop(child).code(), 0);
  }
}

// EvaluationRow: what the end-to-end test reads of a recorded evaluation.
struct EvaluationRow {
  // Null when the evaluation succeeded; otherwise the error text recorded for it.
  std::optional<std::string> error;
  std::int64_t critical_group_count = 0;
  // The raw JSON text of the example groups, parsed by the test that needs it.
  std::string example_groups;
};

// Reads the evaluations straight from the SQLite file the program writes under its data directory.
class ProgramEvaluation : public Program {
 protected:
  // The evaluations recorded so far, oldest first.
  std::vector<EvaluationRow> evaluations() const {
    std::vector<EvaluationRow> rows;
    try {
      // Opened read-only so the test neither creates the file nor writes to it; a missing file
      // throws and yields no rows.
      SQLite::Database db((data_root() / "alerts.db").string(), SQLite::OPEN_READONLY);
      SQLite::Statement query(db,
                              "SELECT error, critical_group_count, example_groups "
                              "FROM alert_evaluations ORDER BY id");
      while (query.executeStep()) {
        const auto error = query.getColumn(0);
        rows.push_back({error.isNull() ? std::nullopt : std::optional(error.getString()),
                        query.getColumn(1).getInt64(), query.getColumn(2).getString()});
      }
    } catch (const SQLite::Exception&) {
      // not created yet, or busy: nothing to read this time
    }
    // Rows read before an exception are kept, so a busy database can return a shorter list that a
    // later poll completes.
    return rows;
  }

  // Waits until the evaluation after the first `seen` ones satisfies `wanted`; returns its
  // position.
  std::optional<std::size_t> wait_for_evaluation(
      std::size_t seen, const std::function<bool(const EvaluationRow&)>& wanted) {
    std::optional<std::size_t> found;
    const auto appeared = [&] {
      const auto rows = evaluations();
      // Rows before `seen` are skipped: with seen = 3, rows 0 to 2 are ignored and the first later
      // match wins.
      for (std::size_t i = seen; i < rows.size(); ++i) {
        if (wanted(rows[i])) {
          found = i;
          return true;
        }
      }
      return false;
    };
    // On a 30 s timeout `found` stays empty, which callers check with ASSERT_TRUE before using it.
    if (!zv::testing::wait_until(appeared, 30s)) {
      ADD_FAILURE() << "no such evaluation\n" << stderr_text();
    }
    return found;
  }
};

TEST_F(ProgramEvaluation, EvaluatesAStoredAlertAgainstTheQueryServerAndOutlastsItsOutage) {
  // Held by pointer so the server can be destroyed and a new one started later at the port it got
  // here.
  auto ombrexd = std::make_unique<EndToEndQueryServer>(dir_ / "descriptor.json", 0);
  // 150 crashes reach the critical threshold of 100 and the 20 below reach the warning threshold
  // of 10, giving one critical group and one warning group.
  ombrexd->add_crashes("SIGSEGV", 150);
  ombrexd->add_crashes("OutOfMemoryError", 20);
  // A healthy alert is evaluated every second, a failing one after two.
  auto child = start_serving(R"({"locations_allowed": ["^127\\.0\\.0\\.1$"],
      "evaluation": {"scheduler": {"jitter_multiplier": 0, "max_evaluation_interval": "2s",
                                   "max_linear_backoff_iters": 2}}})");
  // The alert is created only after the evaluation thread has started, so its first evaluations
  // are recorded.
  ASSERT_TRUE(wait_for_log("Alert evaluation thread starting"));
  ASSERT_FALSE(create_alert(ombrexd->url()).empty());

  // Before the query server has shaken hands the service holds no login for the universe.
  const auto unknown = wait_for_evaluation(
      0, [](const EvaluationRow& row) { return row.error == "Universe demo not found"; });
  ASSERT_TRUE(unknown);

  // From here evaluations can log in to universe "demo"; the search for success starts after the
  // failed row.
  ombrexd->shake_hands();
  const auto shaken = std::chrono::steady_clock::now();
  const auto evaluated =
      wait_for_evaluation(*unknown + 1, [](const EvaluationRow& row) { return !row.error; });
  ASSERT_TRUE(evaluated);
  // Records the delay from handshake to first success in the test's XML report.
  RecordProperty("first_evaluation_after_handshake_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - shaken)
                                      .count()));
  const EvaluationRow success = evaluations()[*evaluated];
  // Only the SIGSEGV group reaches critical, so the count is 1 and the second example is at
  // warning level.
  EXPECT_EQ(success.critical_group_count, 1);
  const auto examples = nlohmann::json::parse(success.example_groups);
  ASSERT_EQ(examples.size(), 2u);
  EXPECT_EQ(examples[0]["key"], "SIGSEGV");
  EXPECT_EQ(examples[0]["triggers"][0]["level"], "Critical");
  EXPECT_EQ(examples[1]["triggers"][0]["level"], "Warning");

  // The query server goes away: failures are recorded, and the service keeps serving.
  const std::uint16_t ombrexd_port = ombrexd->port();
  ombrexd->stop();
  // The first failure after the last success must come from the query request, not from login.
  const auto failed = wait_for_evaluation(*evaluated + 1, [](const EvaluationRow& row) {
    return row.error && row.error->starts_with("query request failed: ");
  });
  ASSERT_TRUE(failed);
  EXPECT_EQ(get_status().status, 200);

  // It comes back at the same address and shakes hands again: evaluations succeed again.
  ombrexd = std::make_unique<EndToEndQueryServer>(dir_ / "descriptor.json", ombrexd_port);
  ombrexd->add_crashes("SIGSEGV", 150);
  ombrexd->shake_hands();
  EXPECT_TRUE(
      wait_for_evaluation(*failed + 1, [](const EvaluationRow& row) { return !row.error; }));
  EXPECT_EQ(stop(child).code(), 0);
}

// The states of the notifications created so far, oldest first.
std::vector<std::string> notification_states(const std::filesystem::path& db_path) {
  std::vector<std::string> states;
  try {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db, "SELECT state FROM notifications ORDER BY id");
    while (query.executeStep()) {
      states.push_back(query.getColumn(0).getString());
    }
  } catch (const SQLite::Exception&) {
    // not created yet, or busy: nothing to read this time
  }
  return states;
}

TEST_F(ProgramEvaluation, TriggeredAlertNotifiesOncePerIntervalAndCompletesWithoutTargets) {
  EndToEndQueryServer ombrexd(dir_ / "descriptor.json", 0);
  ombrexd.add_crashes("SIGSEGV", 150);
  auto child = start_serving(R"({"locations_allowed": ["^127\\.0\\.0\\.1$"],
      "evaluation": {"scheduler": {"jitter_multiplier": 0, "max_evaluation_interval": "2s"}}})");
  // Waits for the promotion thread so the notification can move forward as soon as it is created.
  ASSERT_TRUE(wait_for_log("Notification promotion thread started"));
  ombrexd.shake_hands();
  ASSERT_FALSE(create_alert(ombrexd.url()).empty());
  const auto db_path = data_root() / "alerts.db";

  const auto triggered =
      wait_for_evaluation(0, [](const EvaluationRow& row) { return !row.error; });
  ASSERT_TRUE(triggered);
  // The alert has no targets: its notification completes at once.
  EXPECT_TRUE(zv::testing::wait_until(
      [&] { return notification_states(db_path) == std::vector<std::string>{"complete"}; }, 10s))
      << stderr_text();
  // Later triggering evaluations fall inside the 600 s interval and create nothing.
  const auto later = wait_for_evaluation(*triggered + 2, [](const EvaluationRow& row) {
    // Starting two past the triggering row skips it and the next one, so the match is a later
    // evaluation that triggers again.
    return !row.error && row.critical_group_count > 0;
  });
  ASSERT_TRUE(later);
  // Still one notification: the 600 s min_notification_interval of create_alert blocks new ones
  // during the test.
  EXPECT_EQ(notification_states(db_path), std::vector<std::string>{"complete"});
  EXPECT_EQ(stop(child).code(), 0);
}

}  // namespace
}  // namespace zanvil::alerts
