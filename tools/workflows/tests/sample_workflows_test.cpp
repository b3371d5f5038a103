// Runs the sample workflow commands the way the alerting service runs them: the command line
// built by workflow_cmd, the watcher settings patched and written to a file, a time limit of
// 10 s; then checks what they wrote or posted and how they exited.

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/src/engine/notifications/workflow/workflow_command.hpp"
#include "alerts/src/engine/notifications/workflow/workflow_settings.hpp"
#include "testsupport/src/recording_http_server.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "utils/src/process_helpers/run_with_timeout.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zanvil::alerts {
namespace {

namespace ph = zv::utils::process_helpers;
using namespace std::chrono_literals;
using nlohmann::json;
using zv::testing::RecordingHttpServer;

// The sample programs are run from the source tree, in tools/workflows under ZV_SOURCE_DIR.
const std::filesystem::path kWorkflows = std::filesystem::path(ZV_SOURCE_DIR) / "tools/workflows";

// WorkflowRun: how one run of a workflow command ended and what it printed on standard error.
struct WorkflowRun {
  ph::ExitStatus status;
  // Read from the file the run appended its standard error to.
  std::string stderr_text;
};

// A delivery of a notification of alert 7: a firing one with 2 critical and 1 warning group
// (1 critical trigger), or a recovery, which comes with every count 0.
DeliveryContext delivery_context(bool recovery = false) {
  // These names reach the command as universe, project and watcher_name in kExpectedArguments.
  DeliveryContext context{.universe = "demo", .project = "backend", .workflow_name = "demo-log"};
  // Alert id 7 turns up in alert_url as ?id=7.
  context.evaluation.alert_id = "7";
  // A recovery zeroes every count, which AppendJsonLineMarksARecoveryLine expects in its
  // arguments.
  context.evaluation.critical_group_count = recovery ? 0 : 2;
  context.evaluation.warning_group_count = recovery ? 0 : 1;
  context.evaluation.critical_trigger_count = recovery ? 0 : 1;
  context.evaluation.warning_trigger_count = 0;
  context.alert_name = "Out of memory burst";
  return context;
}

// Throws std::runtime_error with the parse error's text, so a bad literal fails the test as an
// exception.
zv::utils::Url url(std::string_view text) {
  auto parsed = zv::utils::Url::parse(text);
  if (!parsed) {
    throw std::runtime_error(parsed.error().debug());
  }
  return *parsed;
}

// Each test gets its own temporary directory for the settings file, standard error and the
// deliveries file.
class SampleWorkflow : public ::testing::Test {
 protected:
  // Runs the sample `program` with `settings` (the watcher's settings before the service
  // patches them) as one delivery of delivery_context(recovery).
  WorkflowRun deliver(std::string_view program, const json& settings, bool recovery = false) {
    // The settings go through the service's own patch; if it fails the test is marked failed and
    // the file holds "{}".
    auto patched = workflow_settings::patch_workflow_settings(settings.dump());
    EXPECT_TRUE(patched) << patched.error().debug();
    const auto settings_file = dir_.write("settings.json", patched.value_or("{}"));
    auto command = workflow_cmd((kWorkflows / program).string(), delivery_context(recovery),
                                settings_file, url("http://127.0.0.1/workflow"),
                                url("http://127.0.0.1:6457/"), "demo-session-token");
    EXPECT_TRUE(command) << command.error().debug();
    const auto stderr_path = dir_ / "stderr.txt";
    // stderr_to appends, so the old file is removed first; otherwise a second delivery in the same
    // test would read the first one's errors too.
    std::filesystem::remove(stderr_path);
    command->stderr_to(ph::stdio::AppendToFile{stderr_path});
    auto status = ph::run_with_timeout(*command, 10s);
    EXPECT_TRUE(status) << status.error().debug();
    // A run that cannot be started or waited on fails the test, and its status becomes exited(-1)
    // so callers still see a failure.
    return {status.value_or(ph::ExitStatus::exited(-1)), zv::testing::read_file(stderr_path)};
  }

  // One JSON value per line of the deliveries file; json::parse throws on a line that is not JSON,
  // failing the test.
  std::vector<json> output_lines() const {
    std::vector<json> lines;
    std::istringstream text(zv::testing::read_file(output_file()));
    for (std::string line; std::getline(text, line);) {
      lines.push_back(json::parse(line));
    }
    return lines;
  }

  std::filesystem::path output_file() const { return dir_ / "deliveries.jsonl"; }

  zv::testing::TempDir dir_;
};

// The arguments a firing delivery passes, minus "config", whose path varies with the temporary
// directory and is checked and erased separately; the token itself is absent, only token_received.
const json kExpectedArguments = {
    {"url", "http://127.0.0.1:6457/"},
    {"universe", "demo"},
    {"project", "backend"},
    {"watcher_name", "demo-log"},
    {"transaction", "0,0"},
    {"group", std::string(64, '0')},
    {"event", "group"},
    {"is_alert", true},
    {"alert_name", "Out of memory burst"},
    {"alert_critical_group_count", 2},
    {"alert_warning_group_count", 1},
    {"alert_critical_trigger_count", 1},
    {"alert_warning_trigger_count", 0},
    {"alert_url", "http://127.0.0.1/p/backend/settings/alerts?id=7"},
    {"token_received", true},
};

TEST_F(SampleWorkflow, AppendJsonLineWritesOneLinePerDeliveryWithArgumentsAndSettings) {
  const json settings = {
      {"path", "append-json-line"}, {"output_file", output_file().string()}, {"channel", "ops"}};
  // Two deliveries appending to one file give two lines, each with the same arguments.
  for (int delivery = 0; delivery < 2; ++delivery) {
    const auto run = deliver("append-json-line", settings);
    ASSERT_TRUE(run.status.success()) << run.status.to_string() << "\n" << run.stderr_text;
    EXPECT_EQ(run.stderr_text, "");
  }

  const auto lines = output_lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const json& line : lines) {
    json arguments = line.at("arguments");
    EXPECT_EQ(arguments.at("config").get<std::string>(), (dir_ / "settings.json").string());
    arguments.erase("config");
    EXPECT_EQ(arguments, kExpectedArguments);
    EXPECT_EQ(line.at("recovery"), false);
    // What the service patched in is there as the command received it.
    EXPECT_EQ(line.at("settings").at("channel"), "ops");
    EXPECT_EQ(line.at("settings").at("manual_sync"), true);
    EXPECT_EQ(line.at("settings").at("two_way_sync"), false);
    EXPECT_TRUE(line.at("received_at").is_string());
  }
  // The session token is a credential: it never reaches the file.
  EXPECT_EQ(zv::testing::read_file(output_file()).find("demo-session-token"), std::string::npos);
}

TEST_F(SampleWorkflow, AppendJsonLineMarksARecoveryLine) {
  const json settings = {{"path", "append-json-line"}, {"output_file", output_file().string()}};
  for (const bool recovery : {true, false}) {
    const auto run = deliver("append-json-line", settings, recovery);
    ASSERT_TRUE(run.status.success()) << run.status.to_string() << "\n" << run.stderr_text;
  }

  const auto lines = output_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].at("recovery"), true);
  // Expected recovery arguments: the firing ones with all four counts set to 0.
  json recovered = kExpectedArguments;
  for (const char* count : {"alert_critical_group_count", "alert_warning_group_count",
                            "alert_critical_trigger_count", "alert_warning_trigger_count"}) {
    recovered[count] = 0;
  }
  json arguments = lines[0].at("arguments");
  arguments.erase("config");
  EXPECT_EQ(arguments, recovered);
  EXPECT_EQ(lines[1].at("recovery"), false);
}

TEST_F(SampleWorkflow, PostWebhookPostsTheAlertSummaryOrItsRecovery) {
  const std::string link = "http://127.0.0.1/p/backend/settings/alerts?id=7";
  // The body expected when firing: severity critical, the counts of delivery_context(), a text
  // built from them, the scope demo/backend and the link.
  const json firing = {
      {"severity", "critical"},
      {"alert_name", "Out of memory burst"},
      {"universe", "demo"},
      {"project", "backend"},
      {"critical_group_count", 2},
      {"warning_group_count", 1},
      {"critical_trigger_count", 1},
      {"warning_trigger_count", 0},
      {"alert_url", link},
      {"text",
       "[critical] Out of memory burst: 2 critical and 1 warning groups in demo/backend " + link},
  };
  // The recovery body: severity resolved, all counts 0 and a text saying no group is at warning or
  // critical level.
  const json recovered = {
      {"severity", "resolved"},
      {"alert_name", "Out of memory burst"},
      {"universe", "demo"},
      {"project", "backend"},
      {"critical_group_count", 0},
      {"warning_group_count", 0},
      {"critical_trigger_count", 0},
      {"warning_trigger_count", 0},
      {"alert_url", link},
      {"text",
       "[resolved] Out of memory burst recovered: no group at warning or critical level "
       "in demo/backend " +
           link},
  };
  const std::pair<bool, json> cases[] = {{false, firing}, {true, recovered}};
  for (const auto& [recovery, expected_body] : cases) {
    SCOPED_TRACE(recovery ? "recovery" : "firing");
    // A fresh server per case, so requests() holds only this delivery's POST.
    RecordingHttpServer endpoint;
    endpoint.set_reply({.status = 200, .body = "ok"});
    const auto run = deliver(
        "post-webhook", {{"path", "post-webhook"}, {"webhook_url", endpoint.url("/hooks/alerts")}},
        recovery);
    ASSERT_TRUE(run.status.success()) << run.status.to_string() << "\n" << run.stderr_text;

    const auto requests = endpoint.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/hooks/alerts");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(json::parse(requests[0].body), expected_body);
  }
}

// Every failure ends with a non-zero status and says why on standard error, so that the
// service retries the delivery and logs the reason.
TEST_F(SampleWorkflow, FailuresExitNonZeroWithTheReason) {
  // Answers 500 with a body the error message must repeat.
  RecordingHttpServer failing_endpoint;
  failing_endpoint.set_reply({.status = 500, .body = "database on fire"});
  // Replies after 5 s, past the 1 s timeout_seconds of the case that uses it.
  RecordingHttpServer slow_endpoint;
  slow_endpoint.set_reply({.status = 200, .delay = 5s});
  struct Case {
    std::string_view program;
    json settings;
    std::string_view expected_stderr;
  };
  // An output_file of 42 gets the same message as a missing one, so the member must be a string; a
  // non-http webhook URL, an error status, a timeout and a string timeout_seconds each end the run
  // with status 1.
  const Case cases[] = {
      {"append-json-line", {{"path", "x"}}, R"(the settings have no member "output_file")"},
      {"append-json-line",
       {{"path", "x"}, {"output_file", 42}},
       R"(the settings have no member "output_file")"},
      {"append-json-line",
       {{"path", "x"}, {"output_file", (dir_ / "missing-dir" / "out.jsonl").string()}},
       "append-json-line: cannot open"},
      {"post-webhook", {{"path", "x"}}, R"(the settings have no member "webhook_url")"},
      {"post-webhook",
       {{"path", "x"}, {"webhook_url", "file:///etc/passwd"}},
       "webhook_url must be an http:// or https:// URL"},
      {"post-webhook",
       {{"path", "x"}, {"webhook_url", failing_endpoint.url("/hook")}},
       "post-webhook: the webhook did not take the alert; it answered: database on fire"},
      {"post-webhook",
       {{"path", "x"}, {"webhook_url", slow_endpoint.url("/hook")}, {"timeout_seconds", 1}},
       "post-webhook: the webhook did not take the alert"},
      {"post-webhook",
       {{"path", "x"}, {"webhook_url", slow_endpoint.url("/hook")}, {"timeout_seconds", "1"}},
       R"(the settings member "timeout_seconds" must be a number)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    const auto run = deliver(c.program, c.settings);
    // Status code 1 exactly, not just any failure.
    EXPECT_EQ(run.status.code(), 1) << run.status.to_string();
    EXPECT_NE(run.stderr_text.find(c.expected_stderr), std::string::npos) << run.stderr_text;
  }
  // No case names deliveries.jsonl as its output file, so none of them may create it.
  EXPECT_FALSE(std::filesystem::exists(output_file()));
  // Only the 500 case posts to failing_endpoint, and the count of 1 shows the command sends it
  // once.
  EXPECT_EQ(failing_endpoint.requests().size(), 1u);
}

// Runs each program directly, without workflow_cmd, on command lines that lack a usable --config;
// both programs must print the same messages, prefixed with the program's name.
TEST_F(SampleWorkflow, ACommandLineWithoutUsableSettingsFileIsRefused) {
  // A file that is JSON but an array, for the last case.
  const auto not_an_object = dir_.write("array.json", "[1]");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"http://127.0.0.1/", "--universe", "demo"}, "no settings file: pass --config FILE"},
      {{"http://127.0.0.1/", "--config"}, "option --config needs a value"},
      {{"http://127.0.0.1/", "http://other/", "--config", "x"}, "unexpected argument"},
      {{"http://127.0.0.1/", "--config", (dir_ / "absent.json").string()},
       "cannot read the settings file"},
      {{"http://127.0.0.1/", "--config", not_an_object.string()},
       "the settings file " + not_an_object.string() + " does not hold a JSON object"},
  };
  for (const std::string_view program : {"append-json-line", "post-webhook"}) {
    for (const auto& [arguments, expected] : cases) {
      ph::Command command((kWorkflows / program).string());
      command.args(arguments).stderr_to(ph::stdio::AppendToFile{dir_ / "stderr.txt"});
      auto status = ph::run_with_timeout(command, 10s);
      ASSERT_TRUE(status) << status.error().debug();
      EXPECT_EQ(status->code(), 1) << program << " " << expected;
      const auto text = zv::testing::read_file(dir_ / "stderr.txt");
      EXPECT_NE(text.find(std::string(program) + ": " + std::string(expected)), std::string::npos)
          << text;
      // Removed after each case because stderr_to appends.
      std::filesystem::remove(dir_ / "stderr.txt");
    }
  }
}

}  // namespace
}  // namespace zanvil::alerts
