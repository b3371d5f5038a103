/*
 * Tests one delivery attempt of a pending notification row, which runs the watcher's workflow
 * script as a subprocess. They cover the fixed command line and the patched, owner-only
 * configuration file the script receives. They cover how exit codes, signals, timeouts, a missing
 * login, a missing watcher and vanished store rows are recorded, and when a row moves to
 * completed. They check the choice of alert URL and workflows-service URL, and the scheduling pass
 * with its in-flight set and worker pool. Each test builds its own DeliveryTestBed. The metric
 * counters are process-wide, so tests compare deltas taken before and after.
 */
#include "alerts/src/engine/notifications/pending_notification_loop.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "alerts/src/engine/notifications/notification_promotion_loop.hpp"
#include "alerts/src/engine/notifications/pending_notification_metrics.hpp"
#include "alerts/src/engine/notifications/workflow/workflow_watcher.hpp"
#include "alerts/tests/engine/notifications/delivery_test_bed.hpp"
#include "alerts/tests/test_setup.hpp"
#include "circonus/src/registered_metric.hpp"
#include "testsupport/src/wait_until.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

namespace fs = std::filesystem;
using test::DeliveryTestBed;
using test::DeliveryTestBedOptions;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Records its command line (one argument per line, the program first), a copy of its
// configuration file (the last argument) and that file's mode next to itself, then succeeds.
constexpr std::string_view kRecordingWorkflow = R"(dir=$(dirname "$0")
: > "$dir/argv"
for arg in "$0" "$@"; do printf '%s\n' "$arg" >> "$dir/argv"; done
for arg in "$@"; do config="$arg"; done
cp "$config" "$dir/config"
stat -c %a "$config" > "$dir/mode"
exit 0)";

// Returns the whole file as text. A missing file gives an empty string, because nothing can be
// read from the stream.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits on newlines with the newlines dropped. Because the recording workflow prints one argument
// per line, this rebuilds its argv.
std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Lists only the top level of the directory, which is enough to show that a workflow's temporary
// configuration file was removed.
std::vector<fs::path> files_in(const fs::path& dir) {
  return {fs::directory_iterator(dir), fs::directory_iterator()};
}

// The attempt, whose outcome must be recorded.
void attempt(DeliveryTestBed& bed, const ScheduledPendingNotificationTarget& row) {
  // This variant takes no in-flight set. A workflow failure still yields a value once it is
  // recorded; only an error in recording fails the assertion.
  auto attempted =
      pending_notification_loop::run_one_pending_notification_unguarded(bed.services(), row);
  ASSERT_TRUE(attempted.has_value()) << attempted.error().debug();
}

// Snapshot of the four outcome counters. since() subtracts field by field, so counts left by other
// tests in the same process cancel out.
struct Counters {
  std::uint64_t successful, failed, transient, unrecorded;
  static Counters now() {
    const auto& metrics = pending_notification_metrics();
    return {metrics.successful_notifications.get(), metrics.failed_notifications.get(),
            metrics.transient_errors.get(), metrics.unrecorded_errors.get()};
  }
  Counters since(const Counters& before) const {
    return {successful - before.successful, failed - before.failed, transient - before.transient,
            unrecorded - before.unrecorded};
  }
  bool operator==(const Counters&) const = default;
};

// Lets gtest print both sides of a failed Counters comparison field by field.
void PrintTo(const Counters& c, std::ostream* out) {
  *out << "{successful " << c.successful << ", failed " << c.failed << ", transient " << c.transient
       << ", unrecorded " << c.unrecorded << "}";
}

TEST(DeliveryAttempt, TheWorkflowGetsItsFixedCommandLineAndPatchedSettingsThenTheRowCompletes) {
  DeliveryTestBed bed(
      {.extra_settings = {{"_actions", {{{"do", "it"}}}}, {"x", "kept"}, {"manual_sync", false}}});
  bed.write_workflow(kRecordingWorkflow);
  bed.log_in();
  const auto row = bed.add_delivery();
  const Counters before = Counters::now();

  attempt(bed, row);

  const std::vector<std::string> argv = read_lines(bed.dir() / "argv");
  // 31 lines: the script path, 29 fixed arguments and the temporary configuration path, whose name
  // varies and is checked by prefix below.
  ASSERT_EQ(argv.size(), 31u) << ::testing::PrintToString(argv);
  EXPECT_THAT(
      std::vector(argv.begin(), argv.end() - 1),
      ElementsAre(bed.workflow_script().string(), bed.ombrexd_url(), "--token", bed.token(),
                  "--universe", "u", "--project", "p", "--watcher-name", "page-on-call",
                  "--transaction", "0,0", "--group", std::string(64, '0'), "--event", "group",
                  "--is-alert", "--alert-name", "crash spike", "--alert-critical-group-count", "4",
                  "--alert-warning-group-count", "3", "--alert-critical-trigger-count", "2",
                  "--alert-warning-trigger-count", "1", "--alert-url",
                  "http://console.u.example/p/p/settings/alerts?id=" + bed.alert_id_of(row),
                  "--config"));
  EXPECT_THAT(argv.back(), StartsWith((bed.temp_dir() / "zanvil-alerts-workflow-").string()));
  // "_actions" is removed, "x" is kept, manual_sync is forced from false to true, and "path",
  // "display_settings" and "two_way_sync" are added. The keys come out sorted, as nlohmann::json
  // objects are by default.
  EXPECT_EQ(read_file(bed.dir() / "config"),
            R"({"display_settings":{"attribute_list":[],"show_attributes":false,)"
            R"("show_callstack":false,"show_classifiers":false},"manual_sync":true,"path":")" +
                bed.workflow_script().string() + R"(","two_way_sync":false,"x":"kept"})");
  // The configuration file is readable and writable by its owner only.
  EXPECT_EQ(read_file(bed.dir() / "mode"), "600\n");
  EXPECT_THAT(files_in(bed.temp_dir()), IsEmpty());

  EXPECT_EQ(bed.pending(row), std::nullopt);
  const auto completed = bed.completed(row);
  ASSERT_TRUE(completed.has_value());
  EXPECT_EQ(completed->error_message, std::nullopt);
  EXPECT_EQ(Counters::now().since(before), (Counters{1, 0, 0, 0}));
  ASSERT_TRUE(
      notification_promotion_loop::promote_notifications(*bed.store().notifications()).has_value());
  EXPECT_EQ(bed.notification_state(row.notification_id), "complete");
}

// Each recorded outcome reads the services' clock: the completion time of a success, the time
// of a permanent failure.
TEST(DeliveryAttempt, OutcomesAreStampedWithTheServicesClock) {
  DeliveryTestBed bed;
  bed.log_in();
  DeliveryServices services = bed.services();
  // Replaces the real clock, so both the failure time and the completion time must equal this
  // fixed value.
  services.clock = [] { return 1'800'000'000.5; };

  bed.write_workflow("exit 3");
  const auto failing = bed.add_delivery();
  ASSERT_TRUE(pending_notification_loop::run_one_pending_notification_unguarded(services, failing));
  const auto pending = bed.pending(failing);
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->last_tried_at, 1'800'000'000.5);

  bed.write_workflow("exit 0");
  const auto succeeding = bed.add_delivery();
  ASSERT_TRUE(
      pending_notification_loop::run_one_pending_notification_unguarded(services, succeeding));
  const auto completed = bed.completed(succeeding);
  ASSERT_TRUE(completed.has_value());
  EXPECT_EQ(completed->completed_at, 1'800'000'000.5);
}

// FailingWorkflow: a workflow command that fails, and the message every failure records.
struct FailingWorkflow {
  std::string name;
  std::string body;
  std::string message;
};

void PrintTo(const FailingWorkflow& value, std::ostream* out) {
  *out << value.name;
}

class FailingWorkflowTest : public ::testing::TestWithParam<FailingWorkflow> {};

TEST_P(FailingWorkflowTest, FourFailuresAreRetriedAndTheFifthCompletesTheRowWithItsMessage) {
  DeliveryTestBed bed;
  bed.write_workflow(GetParam().body);
  bed.log_in();
  const auto row = bed.add_delivery();
  const Counters before = Counters::now();

  for (std::int64_t count = 1; count <= 4; ++count) {
    SCOPED_TRACE(count);
    // The bed's default clock is the real one, so each recorded last_tried_at must fall between
    // the readings taken around the attempt.
    const double started = zv::utils::get_time();
    attempt(bed, row);
    const auto pending = bed.pending(row);
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->permanent_error_count, count);
    EXPECT_EQ(pending->transient_error_count, 0);
    EXPECT_GE(pending->last_tried_at, started);
    EXPECT_LE(pending->last_tried_at, zv::utils::get_time());
    EXPECT_EQ(pending->last_error_message, GetParam().message);
    // After a permanent failure the scale factor stays within [0.5, 1.0]; a fresh row starts at
    // 1.0.
    EXPECT_GE(pending->scheduling_scale_factor, 0.5);
    EXPECT_LE(pending->scheduling_scale_factor, 1.0);
    EXPECT_EQ(bed.completed(row), std::nullopt);
  }
  attempt(bed, row);

  EXPECT_EQ(bed.pending(row), std::nullopt);
  const auto completed = bed.completed(row);
  ASSERT_TRUE(completed.has_value());
  EXPECT_EQ(completed->error_message, GetParam().message);
  // Across five attempts the failed counter rises by one, when the row is given up. The four
  // retried failures do not count.
  EXPECT_EQ(Counters::now().since(before), (Counters{0, 1, 0, 0}));
  EXPECT_THAT(files_in(bed.temp_dir()), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FailingWorkflowTest,
    ::testing::Values(
        FailingWorkflow{"ExitCode3", "exit 3",
                        "Error: Workflow process exited abnormally. Exit code: Some(3)"},
        FailingWorkflow{"KilledBySignal", "kill -9 $$",
                        "Error: Workflow process exited abnormally. Exit code: None"}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(DeliveryAttempt, ACommandRunningPastTenSecondsIsKilledAndCountsAsPermanent) {
  DeliveryTestBed bed;
  // exec replaces the shell with sleep, so the process killed at the timeout is the sleep itself.
  bed.write_workflow("exec sleep 30");
  bed.log_in();
  const auto row = bed.add_delivery();
  const auto started = std::chrono::steady_clock::now();

  attempt(bed, row);

  const auto took = std::chrono::steady_clock::now() - started;
  // At least 10 s shows the command ran until the timeout; under 25 s shows it was killed before
  // sleep 30 could end.
  EXPECT_GE(took, std::chrono::seconds(10));
  EXPECT_LT(took, std::chrono::seconds(25));
  const auto pending = bed.pending(row);
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->permanent_error_count, 1);
  EXPECT_EQ(pending->last_error_message, "Error: subprocess execution timed out");
  EXPECT_THAT(files_in(bed.temp_dir()), IsEmpty());
}

TEST(DeliveryAttempt, WithoutALoginForTheUniverseFailuresAreTransientAndNeverComplete) {
  DeliveryTestBed bed;
  bed.write_workflow(kRecordingWorkflow);
  const auto row = bed.add_delivery();
  const Counters before = Counters::now();

  // Six attempts, one more than a permanent failure allows, and the row still does not complete.
  for (std::int64_t count = 1; count <= 6; ++count) {
    attempt(bed, row);
    const auto pending = bed.pending(row);
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->transient_error_count, count);
    EXPECT_EQ(pending->permanent_error_count, 0);
    // A transient failure leaves last_tried_at at 0.0 and does not stamp the time.
    EXPECT_EQ(pending->last_tried_at, 0.0);
    EXPECT_EQ(pending->last_error_message, "Universe u is not available");
  }

  EXPECT_EQ(bed.completed(row), std::nullopt);
  // The workflow never ran, since no argv file was written.
  EXPECT_FALSE(fs::exists(bed.dir() / "argv"));
  EXPECT_EQ(Counters::now().since(before), (Counters{0, 0, 6, 0}));
}

// LostPart: a part of the store a delivery reads, removed before the attempt.
struct LostPart {
  std::string name;
  std::string sql;  // deletes the part, given the target id
};

void PrintTo(const LostPart& value, std::ostream* out) {
  *out << value.name;
}

class UnrecordedDeliveryTest : public ::testing::TestWithParam<LostPart> {};

TEST_P(UnrecordedDeliveryTest, IsLoggedAndCountedAndChangesNoCounter) {
  DeliveryTestBed bed;
  bed.write_workflow(kRecordingWorkflow);
  bed.log_in();
  const auto row = bed.add_delivery();
  bed.execute_for_target(GetParam().sql, row.target_id);
  const auto before_row = bed.pending(row);
  const Counters before = Counters::now();
  // The row is placed in the set first, because the guarded run must take it out even when the
  // outcome cannot be recorded.
  DeliveryInFlightSet in_flight;
  const std::vector rows{row};
  in_flight.add_all(rows);

  pending_notification_loop::run_one_pending_notification(bed.services(), in_flight, row);

  EXPECT_EQ(Counters::now().since(before), (Counters{0, 0, 0, 1}));
  EXPECT_EQ(in_flight.size(), 0u);
  EXPECT_FALSE(fs::exists(bed.dir() / "argv"));
  const auto after_row = bed.pending(row);
  // In the Target case the row is already gone before the attempt, so only an existing row has its
  // fields checked for being untouched.
  ASSERT_EQ(after_row.has_value(), before_row.has_value());
  if (after_row) {
    EXPECT_EQ(after_row->permanent_error_count, 0);
    EXPECT_EQ(after_row->transient_error_count, 0);
    EXPECT_EQ(after_row->last_tried_at, 0.0);
    EXPECT_EQ(after_row->last_error_message, std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Store, UnrecordedDeliveryTest,
    ::testing::Values(LostPart{"WorkflowConfiguration",
                               "DELETE FROM workflow1_target_configurations WHERE target_id = ?"},
                      // Deleting the target takes its pending rows with it.
                      LostPart{"Target", "DELETE FROM targets WHERE id = ?"}),
    [](const auto& case_info) { return case_info.param.name; });

// AlertLink: where the query server and the configuration point the alert link.
struct AlertLink {
  std::string name;
  std::optional<std::string> workflow_href;
  std::string config_json;
  std::string base;
};

void PrintTo(const AlertLink& value, std::ostream* out) {
  *out << value.name;
}

class AlertLinkTest : public ::testing::TestWithParam<AlertLink> {};

TEST_P(AlertLinkTest, TheAlertUrlStartsFromTheFirstValidChoice) {
  DeliveryTestBed bed(
      {.workflow_href = GetParam().workflow_href, .config_json = GetParam().config_json});
  bed.write_workflow(kRecordingWorkflow);
  bed.log_in();
  const auto row = bed.add_delivery();

  attempt(bed, row);

  const std::vector<std::string> argv = read_lines(bed.dir() / "argv");
  ASSERT_EQ(argv.size(), 31u);
  // Indexes 27 and 28 follow the command-line layout checked in the first test.
  EXPECT_EQ(argv[27], "--alert-url");
  EXPECT_EQ(argv[28], GetParam().base + "p/p/settings/alerts?id=" + bed.alert_id_of(row));
}

constexpr std::string_view kSuffixConfig =
    R"({"notification": {"universe_domain_suffix_override": ".alerts.example"}})";

INSTANTIATE_TEST_SUITE_P(
    Choices, AlertLinkTest,
    ::testing::Values(AlertLink{"WorkflowHref", "https://workflow.example/base/",
                                std::string(kSuffixConfig), "https://workflow.example/"},
                      AlertLink{"InvalidHrefFallsToSuffix", "not a url", std::string(kSuffixConfig),
                                "https://u.alerts.example/"},
                      AlertLink{"SuffixOverride", std::nullopt, std::string(kSuffixConfig),
                                "https://u.alerts.example/"},
                      AlertLink{"Console", std::nullopt, "{}", std::string(test::kConsoleUrl)}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(DeliveryAttempt, ARelativeWorkflowsEndpointIsAskedUnderItsLegacyAddress) {
  DeliveryTestBed bed({.workflows_endpoint = "/workflows/"});
  bed.write_workflow(kRecordingWorkflow);
  bed.log_in();
  const auto row = bed.add_delivery();

  attempt(bed, row);

  // The relative endpoint sends exactly one request to the fake server's legacy workflows address,
  // and the delivery still succeeds.
  EXPECT_EQ(bed.ombrexd().state().stats.legacy_mog_requests.load(), 1u);
  const auto completed = bed.completed(row);
  ASSERT_TRUE(completed.has_value());
  EXPECT_EQ(completed->error_message, std::nullopt);
}

TEST(DeliveryAttempt, AMissingWatcherIsAPermanentFailure) {
  DeliveryTestBed bed;
  bed.write_workflow(kRecordingWorkflow);
  bed.log_in();
  const auto row = bed.add_delivery();
  // Points the target at a watcher the query server does not serve; the lookup failure counts as
  // permanent.
  bed.execute_for_target(
      "UPDATE workflow1_target_configurations SET workflow_name = 'gone' WHERE target_id = ?",
      row.target_id);

  attempt(bed, row);

  const auto pending = bed.pending(row);
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->permanent_error_count, 1);
  EXPECT_EQ(pending->last_error_message, "Error: watcher gone for project p not found");
}

struct MogUrlCase {
  std::string name;
  std::optional<std::string> endpoint;
  std::optional<std::string> expected;
};

void PrintTo(const MogUrlCase& value, std::ostream* out) {
  *out << value.name;
}

class WorkflowServiceMogUrlTest : public ::testing::TestWithParam<MogUrlCase> {};

TEST_P(WorkflowServiceMogUrlTest, IsTheEndpointWithTheLegacySegment) {
  zv::client::ConfigData config;
  // The "other" service must be ignored; only the "workflows" entry decides the result.
  config.services.push_back({"other", "http://other.example/"});
  if (GetParam().endpoint) {
    config.services.push_back({"workflows", *GetParam().endpoint});
  }
  const zv::service::UniverseCredentials creds{
      .url = *zv::utils::Url::parse("http://ombrexd.example:8080/base/"),
      .console_url = *zv::utils::Url::parse("http://console.example/"),
      .session_token = "t"};
  const auto url = workflow_watcher::get_workflow_service_mog_url(config, creds);
  ASSERT_TRUE(url.has_value()) << url.error().debug();
  // "legacy" is appended to the endpoint. A relative endpoint resolves under the query server's
  // /base/ path, a root-relative one replaces that path, and with no workflows service the call
  // succeeds with no URL.
  EXPECT_EQ(url->transform([](const zv::utils::Url& u) { return u.str(); }), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints, WorkflowServiceMogUrlTest,
    ::testing::Values(MogUrlCase{"Absolute", "https://wf.example/api/",
                                 "https://wf.example/api/legacy"},
                      MogUrlCase{"RelativeToTheQueryServer", "workflows",
                                 "http://ombrexd.example:8080/base/workflows/legacy"},
                      MogUrlCase{"RootRelative", "/wf", "http://ombrexd.example:8080/wf/legacy"},
                      MogUrlCase{"NoService", std::nullopt, std::nullopt}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(PendingNotificationIter, RowsOfTwoUniversesAreDeliveredInParallelAndLeaveTheInFlightSet) {
  DeliveryTestBed bed;
  bed.write_workflow("exit 0");
  bed.log_in();
  const auto in_u = bed.add_delivery("u");
  const auto in_v = bed.add_delivery("v");
  const auto pool = test::expect_ok(WorkerPool::create(4, "test delivery"), "pool");
  auto in_flight = std::make_shared<DeliveryInFlightSet>();
  store::DeliveryResumePoints resume;
  auto& metrics = pending_notification_metrics();
  const auto batches = metrics.scheduled_batches.get();
  const auto scheduled = metrics.scheduled_notifications.get();

  const auto first = pending_notification_loop::pending_notification_iter(
      bed.services(), *pool, in_flight, zv::utils::get_time(), resume);

  ASSERT_TRUE(first.has_value()) << first.error().debug();
  // Both rows are scheduled in one batch. The pass returns without waiting for them, so the test
  // polls until the in-flight set is empty.
  EXPECT_EQ(*first, 2u);
  EXPECT_EQ(metrics.scheduled_batches.get() - batches, 1u);
  EXPECT_EQ(metrics.scheduled_notifications.get() - scheduled, 2u);
  EXPECT_TRUE(zv::testing::wait_until([&] { return in_flight->size() == 0; }));
  EXPECT_TRUE(bed.completed(in_u).has_value());
  EXPECT_TRUE(bed.completed(in_v).has_value());
  const auto second = pending_notification_loop::pending_notification_iter(
      bed.services(), *pool, in_flight, zv::utils::get_time(), resume);
  ASSERT_TRUE(second.has_value());
  // Both rows completed in the first pass, so the second pass finds nothing to schedule.
  EXPECT_EQ(*second, 0u);
}

TEST(PendingNotificationIter, RowsInFlightAreNotScheduledAgain) {
  DeliveryTestBed bed;
  bed.write_workflow("exit 0");
  bed.log_in();
  const auto row = bed.add_delivery();
  const auto pool = test::expect_ok(WorkerPool::create(1, "test delivery"), "pool");
  auto in_flight = std::make_shared<DeliveryInFlightSet>();
  store::DeliveryResumePoints resume;
  const std::vector rows{row};
  // Marking the row in flight beforehand makes the pass skip it, so the row stays pending.
  in_flight->add_all(rows);

  const auto scheduled = pending_notification_loop::pending_notification_iter(
      bed.services(), *pool, in_flight, zv::utils::get_time(), resume);

  ASSERT_TRUE(scheduled.has_value());
  EXPECT_EQ(*scheduled, 0u);
  EXPECT_TRUE(bed.pending(row).has_value());
}

TEST(PendingNotificationLoopSpawn, APoolThatCannotBeBuiltStopsStartUp) {
  DeliveryTestBed bed;
  // A pool of zero workers cannot be built, and spawn reports that as a start-up failure.
  const auto spawned = pending_notification_loop::spawn(bed.services(), 0);
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error().message(),
            "failed initialization: the worker pool for notification delivery could not be "
            "started");
}

TEST(PendingNotificationMetrics, TheGroupIsRegisteredWithItsSixCountersThenItsGauges) {
  const auto records = zv::circonus::MetricsRegistrar::linked_records();
  const auto found = std::ranges::find(records, kPendingNotificationMetricsKey,
                                       &zv::circonus::RegisteredMetric::key);
  ASSERT_NE(found, records.end());
  const auto counters = found->value.to_json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : counters.items()) {
    keys.push_back(key);
  }
  // The names and their order in the registered JSON: six counters, then the two gauges.
  EXPECT_THAT(
      keys, ElementsAre("scheduled_notifications", "scheduled_batches", "successful_notifications",
                        "failed_notifications", "transient_errors", "unrecorded_errors",
                        "pending_deliveries", "seconds_since_last_pass"));
}

}  // namespace
}  // namespace zanvil::alerts
