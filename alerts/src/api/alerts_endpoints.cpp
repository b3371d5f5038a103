/*
 * Implements the alert-definition routes as thin calls into the store. Create and update go
 * through alert_definitions' checks. Reads and deletes go straight to the alert-definitions table
 * in the caller's scope. The list cuts that table's rows into a keyset page by id. The list item's
 * JSON form is also defined here.
 */
#include "alerts/src/api/alerts_endpoints.hpp"

#include <utility>

#include "alerts/src/definitions/alert_definitions.hpp"

namespace zanvil::alerts::store {

nlohmann::ordered_json to_json(const AlertListItem& item) {
  // Members come out in insertion order because the object is ordered_json.
  auto out = nlohmann::ordered_json::object();
  out["universe"] = item.universe;
  out["project"] = item.project;
  out["id"] = item.id;
  out["name"] = item.name;
  out["enabled"] = item.enabled;
  out["query_period"] = item.query_period;
  out["mute_until"] = item.mute_until;
  out["min_notification_interval"] = item.min_notification_interval;
  return out;
}

}  // namespace zanvil::alerts::store

namespace zanvil::alerts::api::alerts_endpoints {

zv::Result<MaterializedAlert> create_blocking(const store::Store& store,
                                              const CreateRequest& request) {
  return alert_definitions::create(*store.alert_definitions(), request.scope.get_universe(),
                                   request.scope.get_project(), request.body);
}

zv::Result<zv::service::httpd::ListResponse<AlertListItem>> list_blocking(
    const store::Store& store, const ListQparams& params,
    const zv::service::SessionProjectRequest& request) {
  // The page token becomes the id to list after; a token that cannot be read fails with reason
  // "invalid" before the store is queried.
  const std::string after = ZV_TRY(page_lower_bound(params.page_token, "invalid"));
  auto items = ZV_TRY(
      store.alert_definitions()->list_alerts(request.scope, after, params.limit_or_default()));
  // The store returns alerts in id order, so the last item's id is what the next page's token
  // carries.
  return keyset_page(std::move(items), [](const AlertListItem& item) { return item.id; });
}

zv::Result<MaterializedAlert> get_blocking(const store::Store& store, std::string_view id,
                                           const zv::service::SessionProjectRequest& request) {
  return store.alert_definitions()->materialize_alert(request.scope, id);
}

zv::Result<MaterializedAlert> update_blocking(const store::Store& store, std::string_view id,
                                              const CreateRequest& request) {
  return alert_definitions::update(*store.alert_definitions(), request.scope, id, request.body);
}

zv::Result<zv::client::NonContentServiceResponse> delete_blocking(
    const store::Store& store, std::string_view id,
    const zv::service::SessionProjectRequest& request) {
  // Only the store's error can come back here; a successful delete answers with the Ok non-content
  // response.
  ZV_TRY(store.alert_definitions()->delete_alert(request.scope, id));
  return zv::client::NonContentServiceResponse::result(zv::client::NonContentServiceResult::Ok);
}

}  // namespace zanvil::alerts::api::alerts_endpoints
