#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/src/api/history_list.hpp"
#include "alerts/src/store/notification_list_item.hpp"
#include "alerts/src/store/notification_with_deliveries.hpp"
#include "alerts/src/store/store.hpp"
#include "service/src/auth/session_project_request.hpp"
#include "service/src/httpd/routing/list_response.hpp"
#include "service/src/httpd/routing/rejection.hpp"
#include "service/src/httpd/routing/request_context.hpp"
#include "utils/src/error.hpp"

#include <nlohmann/json.hpp>

namespace zanvil::alerts::store {

// The JSON forms of a notification and of a notification with its deliveries, declared beside
// the records so that the replies of the routes find them. The integer id is never written
// out; the uuid is the public identifier.
nlohmann::ordered_json to_json(const NotificationListItem& notification);
nlohmann::ordered_json to_json(const NotificationWithDeliveries& notification);

}  // namespace zanvil::alerts::store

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
using NotificationListResp = store::NotificationListItem;
// GetNotificationResp: a notification with its delivery rows, those still pending and those
// that have ended.
using GetNotificationResp = store::NotificationWithDeliveries;
using store::to_json;

// The project's notifications (of one alert, when `alert_id` is given) created in
// [start_time, end_time), newest first (then by id, highest first), after the page token's
// pair.
zv::Result<zv::service::httpd::ListResponse<NotificationListResp>> list_blocking(
    const store::Store& store, const ListQparams& params,
    const zv::service::SessionProjectRequest& request);

// The notification with this uuid in the project and its delivery rows;
// alert_errors::NotFoundError "notification" when there is none.
zv::Result<GetNotificationResp> get_blocking(const store::Store& store, std::string_view uuid,
                                             const zv::service::SessionProjectRequest& request);

}  // namespace zanvil::alerts::api::notifications_endpoints
