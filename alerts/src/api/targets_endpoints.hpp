#pragma once

#include <string>
#include <string_view>

#include "alerts/src/api/full_target.hpp"
#include "alerts/src/api/paging.hpp"
#include "alerts/src/api/target_config.hpp"
#include "alerts/src/store/store.hpp"
#include "alerts/src/store/target_definition_store.hpp"
#include "client/src/ombrex_scope.hpp"
#include "client/src/response.hpp"
#include "service/src/auth/session_project_request.hpp"
#include "service/src/httpd/routing/list_response.hpp"
#include "utils/src/error.hpp"

// The targets routes: create, list, read, replace and delete the notification targets of the
// caller's project. Each handler runs on the blocking pool.
namespace zanvil::alerts::api::targets_endpoints {

// Page tokens carry the id of the previous page's last target.
using ListQparams = PageQparams;

using CreateRequest = zv::service::SessionProjectRequestWithBody<TargetConfig>;

// Creates the target with a new id in the caller's project (and the project's rows, when it
// has none yet; they stay even when the target cannot be written).
zv::Result<FullTarget> create_blocking(const store::Store& store, const CreateRequest& request);

// The project's targets in id order after the page token's id (reason "Not valid" for a bad
// token). A target without its settings fails the whole page.
zv::Result<zv::service::httpd::ListResponse<FullTarget>> list_blocking(
    const store::Store& store, const ListQparams& params,
    const zv::service::SessionProjectRequest& request);

// The target; NotFoundError "target" for a missing one or one of another project.
zv::Result<FullTarget> get_blocking(const store::Store& store, std::string_view id,
                                    const zv::service::SessionProjectRequest& request);

// Replaces the target's name and settings in one immediate transaction.
zv::Result<FullTarget> update_blocking(const store::Store& store, std::string_view id,
                                       const CreateRequest& request);

// Deletes the target; the alerts that name it lose it, and its pending deliveries go with it.
zv::Result<zv::client::NonContentServiceResponse> delete_blocking(
    const store::Store& store, std::string_view id,
    const zv::service::SessionProjectRequest& request);

// The target `id` of the scope's project: NotFoundError "target" when there is none, and
// NotFoundError "workflow1_target_configuration" when its settings row is missing.
zv::Result<FullTarget> try_materialize(const store::TargetDefinitionStore& targets,
                                       const zv::client::OmbrexScope& scope, std::string_view id);

}  // namespace zanvil::alerts::api::targets_endpoints
