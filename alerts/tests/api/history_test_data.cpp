/*
 * Writes history rows straight into the API test server's SQLite database through the store's own
 * record functions, so the API tests read rows laid down as the service lays them down. Each
 * HistoryData method takes a pooled connection from the server just for its own call. Any failed
 * write throws std::runtime_error carrying the store's debug text, which aborts the test's setup.
 * delivery_error chains the other methods: an evaluation, then a notification of it, then that
 * notification's integer id, then a pending or completed target row keyed by the id.
 */
#include "alerts/tests/api/history_test_data.hpp"

#include <stdexcept>
#include <utility>

#include "alerts/src/store/notification.hpp"
#include "alerts/src/store/sqlite/record_operations.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zanvil::alerts::api::test {
namespace {

// Unwraps a store result or throws, so helpers can return the stored value directly; the overload
// below does the same for writes that return nothing.
template <class T>
T expect_ok(zv::Result<T> result) {
  if (!result) {
    throw std::runtime_error("writing test history: " + result.error().debug());
  }
  return std::move(*result);
}

void expect_ok(zv::Result<void> result) {
  if (!result) {
    throw std::runtime_error("writing test history: " + result.error().debug());
  }
}

zv::service::PooledConnection connection(const ApiTestServer& server) {
  return server.conn();
}

}  // namespace

// evaluated_at is set to `end`, and every count is 0 with "[]" example groups, so the evaluation
// records no triggers; the query is a fixed JSON text.
store::NewAlertEvaluation evaluation_of(const std::string& alert_id, double start, double end) {
  return store::NewAlertEvaluation{.alert_id = alert_id,
                                   .evaluated_at = end,
                                   .evaluation_start = start,
                                   .evaluation_end = end,
                                   .query = R"({"group":["error.type"]})",
                                   .example_groups = "[]",
                                   .error = std::nullopt,
                                   .warning_trigger_count = 0,
                                   .critical_trigger_count = 0,
                                   .warning_group_count = 0,
                                   .critical_group_count = 0};
}

// start, end and evaluated_at are all the same instant; the query is cleared so only the error
// remains.
store::NewAlertEvaluation failed_evaluation_of(const std::string& alert_id, double evaluated_at,
                                               std::string error) {
  store::NewAlertEvaluation evaluation = evaluation_of(alert_id, evaluated_at, evaluated_at);
  evaluation.query = std::nullopt;
  evaluation.error = std::move(error);
  return evaluation;
}

std::string HistoryData::evaluation(const store::NewAlertEvaluation& evaluation) const {
  auto conn = connection(server_);
  return expect_ok(store::sqlite::create_alert_evaluation(*conn, evaluation));
}

std::string HistoryData::notification(const std::string& evaluation_uuid, double created_at,
                                      std::string_view state, std::string_view kind) const {
  auto conn = connection(server_);
  return expect_ok(store::sqlite::create_notification(
      *conn, store::NewNotification{evaluation_uuid, "{}", std::string(state), created_at,
                                    std::string(kind)}));
}

// The API never answers this integer id, so it is read from the notifications table by uuid;
// target rows are keyed by it. An unknown uuid throws.
std::int64_t HistoryData::notification_id(const std::string& uuid) const {
  auto conn = connection(server_);
  SQLite::Statement query(*conn, "SELECT id FROM notifications WHERE uuid = ?");
  query.bind(1, uuid);
  if (!query.executeStep()) {
    throw std::runtime_error("no notification " + uuid);
  }
  return query.getColumn(0).getInt64();
}

void HistoryData::pending(const store::PendingNotificationTarget& row) const {
  auto conn = connection(server_);
  expect_ok(store::sqlite::insert(*conn, row));
}

void HistoryData::completed(const store::CompletedNotificationTarget& row) const {
  auto conn = connection(server_);
  expect_ok(store::sqlite::insert(*conn, row));
}

void HistoryData::delivery_error(const std::string& alert_id, const std::string& target_id,
                                 double time, const std::string& last_error,
                                 bool completed_delivery) const {
  // A fresh evaluation over [0, 1] and a notification of it created at 1, so each call gets its
  // own notification and its target rows stay apart from other calls'.
  const std::string notified = notification(evaluation(evaluation_of(alert_id, 0, 1)), 1);
  const std::int64_t id = notification_id(notified);
  if (completed_delivery) {
    completed({id, target_id, time, last_error});
  } else {
    // In the field order the notifications test reads back: error counts 1 and 0, tried at `time`
    // with `last_error`, and a scheduling scale factor of 0.5.
    pending({id, target_id, 1, 0, time, last_error, 0.5});
  }
}

// json::at throws if an item has no "uuid" member, which fails the test instead of yielding an
// empty string.
std::vector<std::string> uuids_of(const nlohmann::json& values) {
  std::vector<std::string> uuids;
  for (const auto& value : values) {
    uuids.push_back(value.at("uuid").get<std::string>());
  }
  return uuids;
}

}  // namespace zanvil::alerts::api::test
