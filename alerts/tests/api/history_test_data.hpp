#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/completed_notification_target.hpp"
#include "alerts/src/store/pending_notification_target.hpp"
#include "alerts/tests/api/api_test_server.hpp"

// The history that the evaluation loop and the notification engine write, written into the
// API test server's database with the store's own records.
namespace zanvil::alerts::api::test {

// An evaluation of `alert_id` over [start, end], made at `end`, that found nothing.
store::NewAlertEvaluation evaluation_of(const std::string& alert_id, double start, double end);

// A failed evaluation, stored as the evaluation loop stores one: the error, all counts 0.
store::NewAlertEvaluation failed_evaluation_of(const std::string& alert_id, double evaluated_at,
                                               std::string error);

// HistoryData: writes history rows and reads back the integer ids the API keeps to itself.
class HistoryData {
 public:
  explicit HistoryData(const ApiTestServer& server) : server_(server) {}

  // Stores the evaluation; returns its uuid.
  std::string evaluation(const store::NewAlertEvaluation& evaluation) const;
  // Stores a notification of the evaluation; returns its uuid.
  std::string notification(const std::string& evaluation_uuid, double created_at,
                           std::string_view state = "pending",
                           std::string_view kind = "trigger") const;
  std::int64_t notification_id(const std::string& uuid) const;

  void pending(const store::PendingNotificationTarget& row) const;
  void completed(const store::CompletedNotificationTarget& row) const;

  // A delivery of a new notification of a new evaluation of `alert_id`: pending with
  // `last_error` tried at `time`, or, with `completed`, ended at `time` with that error.
  void delivery_error(const std::string& alert_id, const std::string& target_id, double time,
                      const std::string& last_error, bool completed) const;

 private:
  const ApiTestServer& server_;
};

// The "uuid" member of each item of a list, in order.
std::vector<std::string> uuids_of(const nlohmann::json& values);

}  // namespace zanvil::alerts::api::test
