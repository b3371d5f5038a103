/*
 * Builds the environment for the evaluation engine's tests: a fake query server described by JSON
 * made from the universe names, a real AlertsService in a temporary directory, and a store opened
 * on the service's database. The constructor keeps that order: description, server, service, and
 * only then the store, which needs the service's database configuration. Helpers create alerts and
 * targets through the definitions layer, post crash records to the server's control endpoint, and
 * read scheduling columns and evaluations back with direct SQL. RecordingProvisioner stands in for
 * notifications and keeps each hand-off under a mutex.
 */
#include "alerts/tests/engine/evaluation/evaluation_test_bed.hpp"

#include <stdexcept>
#include <utility>

#include "alerts/src/definitions/alert_definitions.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "alerts/tests/test_setup.hpp"
#include "service/src/database/cached_statement.hpp"
#include "testsupport/src/curl_client.hpp"
#include "utils/src/json/json_reader.hpp"
#include "utils/src/time_helpers.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zanvil::alerts::test {
namespace {

// Every universe has project "p"; user "ada" may act everywhere. No records until added.
std::string description_of(const std::vector<std::string>& universes) {
  // Universe i gets id i + 1 and one project "p" with pid i + 1 owned by user 1.
  auto list = nlohmann::json::array();
  for (std::size_t i = 0; i < universes.size(); ++i) {
    list.push_back({{"id", i + 1},
                    {"name", universes[i]},
                    {"projects", {{{"pid", i + 1}, {"name", "p"}, {"owner", 1}}}}});
  }
  nlohmann::json access = nlohmann::json::object();
  for (const std::string& universe : universes) {
    // The single user gets admin access on "*" in every universe.
    access[universe] = {{"*", "admin"}};
  }
  const nlohmann::json description = {
      {"universes", list},
      {"users",
       {{{"id", 1},
         {"name", "ada"},
         {"universe", universes.front()},
         {"tokens", {"ada-token"}},
         {"access", access}}}},
      {"data", {{"rate", 0}}},
  };
  return description.dump();
}

MaterializedAlertConfiguration alert_configuration(double query_period, std::string_view query,
                                                   std::vector<std::string> targets) {
  return MaterializedAlertConfiguration{
      .name = "crash spike",
      .enabled = true,
      .query = std::string(query),
      .query_period = query_period,
      .min_notification_interval = 600,
      .mute_until = 0,
      .triggers = {{.aggregation = {.column = "error.type", .index = 0},
                    .comparison_operator = ComparisonOperator::Ge,
                    .warning_threshold = 10,
                    .critical_threshold = 100}},
      .targets = std::move(targets),
  };
}

}  // namespace

// Always succeeds, so evaluation carries on as though notifications had been provisioned.
zv::Result<void> RecordingProvisioner::maybe_provision_notifications(
    const ProvisionNotificationsArgs& args) {
  record(calls_, args);
  return {};
}

zv::Result<void> RecordingProvisioner::maybe_provision_recovery(
    const ProvisionNotificationsArgs& args) {
  record(recovery_calls_, args);
  return {};
}

// Both lists share mutex_. The ids and the alert's name are copied into owned strings, so a Call
// does not depend on `args` after the hand-off.
void RecordingProvisioner::record(std::vector<Call>& calls,
                                  const ProvisionNotificationsArgs& args) {
  std::lock_guard lock(mutex_);
  calls.push_back({std::string(args.alert_id), std::string(args.evaluation_id),
                   args.materialized_alert.configuration.name});
}

// Returns a copy taken under the lock, so the caller can read it without holding mutex_.
std::vector<RecordingProvisioner::Call> RecordingProvisioner::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<RecordingProvisioner::Call> RecordingProvisioner::recovery_calls() const {
  std::lock_guard lock(mutex_);
  return recovery_calls_;
}

// dir_ and migrations_ are initialised before the body runs, so the temporary directory and the
// MIGRATIONS_PREFIX setting are in place when AlertsService::create is called.
EvaluationTestBed::EvaluationTestBed(std::vector<std::string> universes)
    : migrations_("MIGRATIONS_PREFIX", std::string(ZV_SOURCE_DIR) + "/migrations"),
      universes_(std::move(universes)) {
  auto description = expect_ok(
      zv::json::read_document(description_of(universes_), zv::fake_ombrexd::Description::read),
      "query server description");
  // Requests are answered without trickling and are not logged.
  ombrexd_ = expect_ok(zv::fake_ombrexd::FakeServer::start(
                           std::move(description), {.trickle = false, .log_requests = false}),
                       "query server");
  service_ = expect_ok(AlertsService::create(std::string(kServiceName), kDefaultPort,
                                             service_options(dir_, "{}", "engine-test-secret")),
                       "service");
  // The store is opened only after create() has prepared the database, using the service's own
  // database configuration.
  opened_.emplace(service_->framework_config().db());
}

EvaluationTestBed::~EvaluationTestBed() {
  // Stops the query server in the destructor body, before any member is destroyed.
  stop_ombrexd();
}

EvaluationContext EvaluationTestBed::context() const {
  // The context shares service_ and provisioner_, so the engine's hand-offs land in this bed's
  // provisioner.
  return EvaluationContext{.service = service_,
                           .alert_definitions = store().alert_definitions(),
                           .alert_schedule = store().alert_schedule(),
                           .evaluations = store().evaluations(),
                           .provisioner = provisioner_};
}

void EvaluationTestBed::log_in() {
  // One service session token is reused for every universe.
  const std::string token = ombrexd_->state().sessions.open_service_session("alerts");
  for (const std::string& universe : universes_) {
    route_universe(universe, ombrexd_->url(), token);
  }
}

void EvaluationTestBed::route_universe(const std::string& universe, const std::string& url,
                                       const std::string& token) {
  test::route_universe(*service_, universe, url, token);
}

void EvaluationTestBed::stop_ombrexd() {
  // The result of wait() is discarded; all that matters is that the server has finished.
  if (ombrexd_) {
    ombrexd_->stop();
    (void)ombrexd_->wait();
  }
}

void EvaluationTestBed::set_faults(const zv::fake_ombrexd::FaultSettings& faults) {
  // Faults go into the server's shared state and apply to the requests that follow.
  ombrexd_->state().faults.set(faults);
}

std::string EvaluationTestBed::add_alert(std::string_view universe, double query_period,
                                         std::string_view query, std::vector<std::string> targets) {
  // Goes through alert_definitions::create, so the alert is checked and stored in project "p" the
  // same way the service would store it.
  return expect_ok(alert_definitions::create(
                       *store().alert_definitions(), universe, "p",
                       alert_configuration(query_period, query, std::move(targets))),
                   "alert")
      .id;
}

std::string EvaluationTestBed::add_target(std::string_view name, bool notify_on_recovery) {
  return expect_ok(
      store().target_definitions()->create_target("u", "p",
                                                  {.name = name,
                                                   .workflow_name = "on-call-workflow",
                                                   .notify_on_recovery = notify_on_recovery}),
      "target");
}

void EvaluationTestBed::add_records(std::string_view universe, std::string_view error_type,
                                    int count) {
  // One entry carrying `count` records of one error type. The server URL is joined to the path
  // without a separator, so it must end in "/".
  const nlohmann::json body = {{"records", {{{"error.type", error_type}, {"count", count}}}}};
  const auto answer = zv::testing::curl(
      {.url = fmt::format("{}control/records?universe={}&project=p", ombrexd_->url(), universe),
       .method = "POST",
       .body = body.dump(),
       .headers = {"Content-Type: application/json"}});
  // Any status other than 200 throws, with the server's reply as the message.
  if (answer.status != 200) {
    throw std::runtime_error("adding records: " + answer.body);
  }
}

zv::service::PooledConnection EvaluationTestBed::conn() const {
  return opened_->conn();
}

AlertState EvaluationTestBed::alert_state(const std::string& alert_id) const {
  auto connection = conn();
  SQLite::Statement query(*connection,
                          "SELECT last_evaluated, consecutive_failures, scheduling_scale_factor "
                          "FROM alerts WHERE id = ?");
  query.bind(1, alert_id);
  // A missing row throws rather than returning zeros.
  if (!query.executeStep()) {
    throw std::runtime_error("no alert " + alert_id);
  }
  return {query.getColumn(0).getDouble(), query.getColumn(1).getInt64(),
          query.getColumn(2).getDouble()};
}

std::vector<store::AlertEvaluation> EvaluationTestBed::evaluations(
    const std::string& alert_id) const {
  auto connection = conn();
  SQLite::Statement query(
      *connection, store::select_sql<store::AlertEvaluation>() + " WHERE alert_id = ? ORDER BY id");
  query.bind(1, alert_id);
  std::vector<store::AlertEvaluation> rows;
  while (query.executeStep()) {
    rows.push_back(store::sqlite::read_row<store::AlertEvaluation>(query));
  }
  return rows;
}

void EvaluationTestBed::delete_alert(const std::string& alert_id) const {
  auto connection = conn();
  // Deletes the row directly, bypassing the definitions layer.
  SQLite::Statement statement(*connection, "DELETE FROM alerts WHERE id = ?");
  statement.bind(1, alert_id);
  statement.exec();
}

}  // namespace zanvil::alerts::test
