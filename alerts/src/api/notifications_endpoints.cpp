/*
 * Turns notification records into ordered JSON and serves the two notification routes. Both
 * to_json overloads start from common_members, so the list form and the detailed form share the
 * same leading members in the same order, and each writes `kind` last. list_blocking parses the
 * time window and page token, asks the history store for one page of the caller's notifications,
 * and hands the rows to keyset_page, which builds the next token from the last row's (created_at,
 * id) pair. get_blocking passes the uuid lookup straight to the history store.
 */
#include "alerts/src/api/notifications_endpoints.hpp"

#include <limits>
#include <utility>

#include "alerts/src/api/paging.hpp"
#include "alerts/src/api/record_json.hpp"

namespace zanvil::alerts::store {

namespace {

// The members that a notification shows in the list and in detail, before those that only
// one of them shows.
nlohmann::ordered_json common_members(const NotificationListItem& notification) {
  auto out = nlohmann::ordered_json::object();
  out["uuid"] = notification.uuid;
  out["alert_id"] = notification.alert_id;
  out["alert_evaluation_id"] = notification.alert_evaluation_id;
  out["state"] = notification.state;
  out["created_at"] = notification.created_at;
  out["warning_trigger_count"] = notification.warning_trigger_count;
  out["critical_trigger_count"] = notification.critical_trigger_count;
  out["warning_group_count"] = notification.warning_group_count;
  out["critical_group_count"] = notification.critical_group_count;
  return out;
}

}  // namespace

// `kind` came after the other members, and stays last.
nlohmann::ordered_json to_json(const NotificationListItem& notification) {
  auto out = common_members(notification);
  out["kind"] = notification.kind;
  return out;
}

nlohmann::ordered_json to_json(const NotificationWithDeliveries& notification) {
  auto out = common_members(notification.notification);
  // Each array is inserted first and then filled through the returned reference, so both delivery
  // lists land between the common members and `kind`. Pending rows leave out notification_id and
  // scheduling_scale_factor; completed rows below leave out only notification_id.
  auto& pending = out["pending_notification_targets"] = nlohmann::ordered_json::array();
  for (const auto& row : notification.pending_notification_targets) {
    pending.push_back(api::record_json(row, {"notification_id", "scheduling_scale_factor"}));
  }
  auto& completed = out["completed_notification_targets"] = nlohmann::ordered_json::array();
  for (const auto& row : notification.completed_notification_targets) {
    completed.push_back(api::record_json(row, {"notification_id"}));
  }
  out["kind"] = notification.notification.kind;
  return out;
}

}  // namespace zanvil::alerts::store

namespace zanvil::alerts::api::notifications_endpoints {

namespace httpd = zv::service::httpd;

std::expected<ListQparams, httpd::Rejection> ListQparams::from_request(
    httpd::RequestContext& context) {
  return ListQparams{ZV_TRY(HistoryListQparams::from_request(context, "start_time", "end_time"))};
}

zv::Result<httpd::ListResponse<NotificationListResp>> list_blocking(
    const store::Store& store, const ListQparams& params,
    const zv::service::SessionProjectRequest& request) {
  // Newest first: without a token the page starts below the largest time.
  const HistoryPageToken first{std::numeric_limits<double>::max(), 0};
  // `first` has created_at at the largest double and id 0, so in newest-first order every stored
  // notification comes after it.
  const HistoryWindow window =
      ZV_TRY(parse_history_window(params, "start_time", "end_time", first));
  auto rows = ZV_TRY(store.history()->list_notifications(
      request.scope, history_page_query(window, params.alert_id)));
  // The last row's (created_at, id) becomes the next token, so the next page continues strictly
  // after that pair. An empty page gives a null token.
  return keyset_page(std::move(rows), [](const NotificationListResp& notification) {
    return history_page_key({notification.created_at, notification.id});
  });
}

zv::Result<GetNotificationResp> get_blocking(const store::Store& store, std::string_view uuid,
                                             const zv::service::SessionProjectRequest& request) {
  // There is no window or paging here: the lookup is scoped to the caller's project, and its error
  // is returned unchanged.
  return store.history()->notification_by_uuid(request.scope, uuid);
}

}  // namespace zanvil::alerts::api::notifications_endpoints
