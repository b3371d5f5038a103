#pragma once

#include <string>
#include <string_view>

#include "alerts/src/api/paging.hpp"
#include "alerts/src/definitions/materialized_alert.hpp"
#include "alerts/src/definitions/materialized_alert_configuration.hpp"
#include "alerts/src/store/alert_list_item.hpp"
#include "alerts/src/store/store.hpp"
#include "client/src/response.hpp"
#include "service/src/auth/session_project_request.hpp"
#include "service/src/httpd/routing/list_response.hpp"
#include "utils/src/error.hpp"

#include <nlohmann/json.hpp>

namespace zanvil::alerts::store {

// The list's JSON form of an alert: members in the order of the fields. Declared beside the
// record, so that the reply of the route finds it.
nlohmann::ordered_json to_json(const AlertListItem& item);

}  // namespace zanvil::alerts::store

// The alerts routes: create, list, read, replace and delete the alert definitions of the
// caller's project. Each handler runs on the blocking pool.
namespace zanvil::alerts::api::alerts_endpoints {

// Page tokens carry the id of the previous page's last alert.
using ListQparams = PageQparams;

// AlertListItem: an alert as the list shows it, without its query, triggers and targets.
using store::AlertListItem;
using store::to_json;

using CreateRequest = zv::service::SessionProjectRequestWithBody<MaterializedAlertConfiguration>;

// Creates the alert in the caller's project (and the project's rows, when it has none yet).
zv::Result<MaterializedAlert> create_blocking(const store::Store& store,
                                              const CreateRequest& request);

// The project's alerts in id order after the page token's id (reason "invalid" for a bad one).
zv::Result<zv::service::httpd::ListResponse<AlertListItem>> list_blocking(
    const store::Store& store, const ListQparams& params,
    const zv::service::SessionProjectRequest& request);

// The whole alert; NotFoundError "alert" for a missing one or one of another project.
zv::Result<MaterializedAlert> get_blocking(const store::Store& store, std::string_view id,
                                           const zv::service::SessionProjectRequest& request);

// Replaces the alert's definition in one immediate transaction, keeping its evaluation state.
zv::Result<MaterializedAlert> update_blocking(const store::Store& store, std::string_view id,
                                              const CreateRequest& request);

// Deletes the alert with its triggers, target links, evaluations and notifications.
zv::Result<zv::client::NonContentServiceResponse> delete_blocking(
    const store::Store& store, std::string_view id,
    const zv::service::SessionProjectRequest& request);

}  // namespace zanvil::alerts::api::alerts_endpoints
