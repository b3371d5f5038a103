/*
 * Builds a full delivery environment for notification tests: a fake query server described in
 * JSON, an alerts service configured against it, and direct SQLite access to the service's
 * database. The constructor runs its steps in order. It creates the temporary directory, starts
 * the fake server from a description that points its watchers at the test workflow script, and
 * creates the service. It then opens a service session token and opens the database from the
 * service's config. log_in plants that token in the service's session cache, add_delivery inserts
 * a fresh pending delivery, and the readers look up rows by target and notification id.
 */
#include "alerts/tests/engine/notifications/delivery_test_bed.hpp"

#include <stdexcept>
#include <utility>

#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "alerts/tests/test_setup.hpp"
#include "utils/src/json/json_reader.hpp"
#include "utils/src/time_helpers.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zanvil::alerts::test {
namespace {

namespace fs = std::filesystem;

// Two universes, u and v, each hold one project p owned by user 1, with a single watcher that runs
// the workflow at the script path.
std::string description_of(const DeliveryTestBedOptions& options, const fs::path& script,
                           const fs::path& dir) {
  nlohmann::json settings = options.extra_settings;
  // The script path is set after copying extra_settings, so it overrides any path given there.
  settings["path"] = script.string();
  const nlohmann::json watcher = {{"name", kWorkflowName},
                                  {"event_type", "alert"},
                                  {"action", "workflow"},
                                  {"action_type", "workflow"},
                                  {"settings", settings.dump()}};
  nlohmann::json universes = nlohmann::json::array();
  for (const auto& [id, name] : {std::pair{1, "u"}, std::pair{2, "v"}}) {
    universes.push_back(
        {{"id", id},
         {"name", name},
         {"projects", {{{"pid", id}, {"name", "p"}, {"owner", 1}, {"watchers", {watcher}}}}}});
  }
  nlohmann::json description = {
      {"universes", universes},
      {"users",
       {{{"id", 1},
         {"name", "ada"},
         {"universe", "u"},
         {"tokens", {"ada-token"}},
         {"access", {{"u", {{"*", "admin"}}}, {"v", {{"*", "admin"}}}}}}}},
      {"data", {{"rate", 0}}},
  };
  // The workflow href and the workflows service are added only when the options set them.
  if (options.workflow_href) {
    description["workflow"] = {{"href", *options.workflow_href}};
  }
  if (options.workflows_endpoint) {
    description["services"] = {{{"name", "workflows"},
                                {"descriptor", (dir / "no-descriptor.json").string()},
                                {"endpoint", *options.workflows_endpoint}}};
  }
  return description.dump();
}

// Matches a row by both parts of its key and returns nullopt when none exists.
template <class R>
std::optional<R> read_delivery_row(SQLite::Database& conn,
                                   const ScheduledPendingNotificationTarget& row) {
  SQLite::Statement query(conn,
                          store::select_sql<R>() + " WHERE target_id = ? AND notification_id = ?");
  query.bind(1, row.target_id);
  query.bind(2, row.notification_id);
  if (!query.executeStep()) {
    return std::nullopt;
  }
  return store::sqlite::read_row<R>(query);
}

}  // namespace

DeliveryTestBed::DeliveryTestBed(DeliveryTestBedOptions options)
    : migrations_("MIGRATIONS_PREFIX", std::string(ZV_SOURCE_DIR) + "/migrations"),
      tmpdir_("TMPDIR", (dir_ / "tmp").string()) {
  // The temporary folder is created before the service is started.
  fs::create_directories(temp_dir());
  // The description is serialised to text and read back through the fake server's own Description
  // reader.
  auto description =
      expect_ok(zv::json::read_document(description_of(options, workflow_script(), dir_.path()),
                                        zv::fake_ombrexd::Description::read),
                "query server description");
  ombrexd_ = expect_ok(zv::fake_ombrexd::FakeServer::start(
                           std::move(description), {.trickle = false, .log_requests = false}),
                       "query server");
  service_ = expect_ok(
      AlertsService::create(std::string(kServiceName), kDefaultPort,
                            service_options(dir_, options.config_json, "delivery-test-secret")),
      "service");
  // The token comes from a session opened on the fake server under the name alerts; log_in later
  // hands it to the service.
  token_ = ombrexd_->state().sessions.open_service_session("alerts");
  // opened_ uses the database from the service's own framework config, so tests read the same data
  // the service writes.
  opened_.emplace(service_->framework_config().db());
}

// Stops the fake server and waits for it, ignoring the wait result.
DeliveryTestBed::~DeliveryTestBed() {
  ombrexd_->stop();
  (void)ombrexd_->wait();
}

// Bundles the service, its notification store and config, and the bed's waker for the code under
// test.
DeliveryServices DeliveryTestBed::services() const {
  return DeliveryServices{.service = service_,
                          .notifications = store().notifications(),
                          .notification_config = service_->config().notification,
                          .waker = waker_};
}

void DeliveryTestBed::write_workflow(std::string_view body) const {
  // Written beside and renamed into place: a script still open for writing cannot be run.
  const fs::path staged = dir_.write("workflow.sh.new", "#!/bin/sh\n" + std::string(body) + "\n");
  // owner_all lets the owner run the script; rename then replaces any earlier script.
  fs::permissions(staged, fs::perms::owner_all);
  fs::rename(staged, workflow_script());
}

// Logs in without any request by mapping the fake server's URL to the session token, with the
// current time as login time.
void DeliveryTestBed::log_in() {
  const zv::utils::Url server = expect_ok(zv::utils::Url::parse(ombrexd_->url()), "server URL");
  const zv::utils::Url console = expect_ok(zv::utils::Url::parse(kConsoleUrl), "console URL");
  zv::client::OmbrexdSessionCache cache = service_->get_session_cache();
  const auto now = zv::utils::Clock::now();
  cache.ombrexds.insert_or_assign(
      server, zv::client::Ombrexd{.session_token = token_, .last_login_time = now});
  // Both universes point at the same server and console and list project p, with a heartbeat of
  // now.
  for (const std::string universe : {"u", "v"}) {
    cache.universes.insert_or_assign(
        universe,
        zv::client::OmbrexdUniverse{
            .ombrexd = server, .console_url = console, .projects = {"p"}, .last_heartbeat = now});
  }
  // The edited copy replaces the whole cache in one call.
  service_->replace_session_cache(std::move(cache));
}

ScheduledPendingNotificationTarget DeliveryTestBed::add_delivery(std::string_view universe) {
  auto connection = conn();
  // Each call adds a new project in the given universe, so deliveries do not share a target or an
  // alert.
  const std::string project = store::test::add_project(*connection, universe, "p");
  const std::string target = store::test::add_target(*connection, project);
  const std::string alert = store::test::add_alert(*connection, project);
  SQLite::Statement rename(*connection, "UPDATE alerts SET name = 'crash spike' WHERE id = ?");
  rename.bind(1, alert);
  rename.exec();
  // The evaluation is stamped with the current time.
  const std::string evaluation =
      store::test::add_evaluation(*connection, alert, zv::utils::get_time());
  const std::int64_t notification = store::test::add_notification(*connection, evaluation, target);
  // Only the pending row, never tried: the delivery has not started.
  SQLite::Statement clear(*connection,
                          "DELETE FROM completed_notification_targets WHERE notification_id = ?");
  clear.bind(1, notification);
  clear.exec();
  // A scale factor of 1.0 keeps the row's scheduling fixed across tests.
  SQLite::Statement reset(*connection,
                          "UPDATE pending_notification_targets SET scheduling_scale_factor = 1.0 "
                          "WHERE notification_id = ?");
  reset.bind(1, notification);
  reset.exec();
  // The pair of target and notification ids is the key later passed to pending, completed and
  // alert_id_of.
  return ScheduledPendingNotificationTarget{target, notification};
}

zv::service::PooledConnection DeliveryTestBed::conn() const {
  // opened_ is set in the constructor, so it is in place for the bed's whole life.
  return opened_->conn();
}

// The statement's first parameter is bound to the target id before it runs.
void DeliveryTestBed::execute_for_target(const std::string& sql,
                                         const std::string& target_id) const {
  auto connection = conn();
  SQLite::Statement statement(*connection, sql);
  statement.bind(1, target_id);
  statement.exec();
}

std::optional<store::PendingNotificationTarget> DeliveryTestBed::pending(
    const ScheduledPendingNotificationTarget& row) const {
  return read_delivery_row<store::PendingNotificationTarget>(*conn(), row);
}

std::optional<store::CompletedNotificationTarget> DeliveryTestBed::completed(
    const ScheduledPendingNotificationTarget& row) const {
  return read_delivery_row<store::CompletedNotificationTarget>(*conn(), row);
}

// Throws rather than returning a default when the notification does not exist.
std::string DeliveryTestBed::notification_state(std::int64_t notification_id) const {
  auto connection = conn();
  SQLite::Statement query(*connection, "SELECT state FROM notifications WHERE id = ?");
  query.bind(1, notification_id);
  if (!query.executeStep()) {
    throw std::runtime_error("no notification " + std::to_string(notification_id));
  }
  return query.getColumn(0).getString();
}

// Follows the notification to its evaluation to find the alert, and throws if the notification is
// absent.
std::string DeliveryTestBed::alert_id_of(const ScheduledPendingNotificationTarget& row) const {
  auto connection = conn();
  SQLite::Statement query(*connection,
                          "SELECT alert_evaluations.alert_id FROM notifications INNER JOIN "
                          "alert_evaluations ON alert_evaluations.uuid = "
                          "notifications.alert_evaluation_id WHERE notifications.id = ?");
  query.bind(1, row.notification_id);
  if (!query.executeStep()) {
    throw std::runtime_error("no alert for notification " + std::to_string(row.notification_id));
  }
  return query.getColumn(0).getString();
}

}  // namespace zanvil::alerts::test
