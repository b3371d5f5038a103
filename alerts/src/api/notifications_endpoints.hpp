#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/src/api/history_list.hpp"
#include "alerts/src/store/completed_notification_target.hpp"
#include "alerts/src/store/pending_notification_target.hpp"
#include "service/src/auth/session_project_request.hpp"
#include "service/src/database/database.hpp"
#include "service/src/httpd/routing/list_response.hpp"
#include "service/src/httpd/routing/rejection.hpp"
#include "service/src/httpd/routing/request_context.hpp"
#include "utils/src/error.hpp"

#include <nlohmann/json.hpp>

// The notifications routes: the project's notifications, newest first, and one notification
// with the state of its delivery to each target. The notification's integer id orders pages
// but is never written out; the uuid is its public identifier.
namespace zanvil::alerts::api::notifications_endpoints {

// ListQparams: `limit`, `alert_id`, the window as `start_time` (inclusive) and `end_time`
// (exclusive), and `page_token`.
struct ListQparams : HistoryListQparams {
  static std::expected<ListQparams, zv::service::httpd::Rejection> from_request(
      zv::service::httpd::RequestContext& context);
};

// NotificationListResp: a notification with its evaluation's alert and counts.
struct NotificationListResp {
  std::int64_t id = 0;  // for paging only
  std::string uuid;
  std::string alert_id;
  std::string alert_evaluation_id;  // the evaluation's uuid
  std::string state;
  double created_at = 0;
  std::int64_t warning_trigger_count = 0;
  std::int64_t critical_trigger_count = 0;
  std::int64_t warning_group_count = 0;
  std::int64_t critical_group_count = 0;
};

nlohmann::ordered_json to_json(const NotificationListResp& notification);

// GetNotificationResp: a notification with its delivery rows, those still pending and those
// that have ended.
struct GetNotificationResp {
  NotificationListResp notification;
  std::vector<store::PendingNotificationTarget> pending_notification_targets;
  std::vector<store::CompletedNotificationTarget> completed_notification_targets;
};

nlohmann::ordered_json to_json(const GetNotificationResp& notification);

// The project's notifications (of one alert, when `alert_id` is given) created in
// [start_time, end_time), newest first (then by id, highest first), after the page token's
// pair.
zv::Result<zv::service::httpd::ListResponse<NotificationListResp>> list_blocking(
    const zv::service::Database& database, const ListQparams& params,
    const zv::service::SessionProjectRequest& request);

// The notification with this uuid in the project and its delivery rows;
// alert_errors::NotFoundError "notification" when there is none.
zv::Result<GetNotificationResp> get_blocking(const zv::service::Database& database,
                                             std::string_view uuid,
                                             const zv::service::SessionProjectRequest& request);

}  // namespace zanvil::alerts::api::notifications_endpoints
