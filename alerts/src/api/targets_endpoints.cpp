/*
 * Implements the target routes on top of the target definition store. Reads go through
 * to_full_target, which combines a stored row and its workflow settings into a FullTarget and
 * fails when the settings are absent. Writes go through target_write, which flattens a
 * TargetConfig into a store::TargetWrite. Create and update build their answer from the request
 * body and the scope, not from a read-back of the row. List pages are keyed by target id.
 */
#include "alerts/src/api/targets_endpoints.hpp"

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/store/workflow1_target_configuration.hpp"

namespace zanvil::alerts::api::targets_endpoints {
namespace {

zv::Result<FullTarget> to_full_target(store::StoredTarget stored) {
  // A stored target with no workflow_name has no settings row. That case is reported as a
  // not-found of the configuration rather than of the target, and in list_blocking it fails the
  // whole page.
  if (!stored.workflow_name) {
    return zv::fail(alert_errors::NotFoundError{
        std::string(store::Workflow1TargetConfiguration::kNotFoundWhat)});
  }
  return FullTarget{
      std::move(stored.id), std::move(stored.universe), std::move(stored.project),
      TargetConfig{std::move(stored.name), Workflow1{std::move(*stored.workflow_name)},
                   stored.notify_on_recovery}};
}

// The target as the store writes it; workflow1 is the only kind.
store::TargetWrite target_write(const TargetConfig& config) {
  return store::TargetWrite{.name = config.name,
                            .workflow_name = std::get<Workflow1>(config.target_type).workflow_name,
                            .notify_on_recovery = config.notify_on_recovery};
}

FullTarget answer_for(std::string id, const zv::client::OmbrexScope& scope, TargetConfig config) {
  return FullTarget{std::move(id), scope.get_universe(), scope.get_project(), std::move(config)};
}

}  // namespace

zv::Result<FullTarget> try_materialize(const store::TargetDefinitionStore& targets,
                                       const zv::client::OmbrexScope& scope, std::string_view id) {
  return to_full_target(ZV_TRY(targets.read_target(scope, id)));
}

zv::Result<FullTarget> create_blocking(const store::Store& store, const CreateRequest& request) {
  // The store returns the new id. The reply pairs that id with the request body, so it shows what
  // was passed to the write.
  std::string id = ZV_TRY(store.target_definitions()->create_target(
      request.scope.get_universe(), request.scope.get_project(), target_write(request.body)));
  return answer_for(std::move(id), request.scope, request.body);
}

zv::Result<zv::service::httpd::ListResponse<FullTarget>> list_blocking(
    const store::Store& store, const ListQparams& params,
    const zv::service::SessionProjectRequest& request) {
  // A bad token becomes an InvalidArgError on page_token with the reason "Not valid". With no
  // token, the empty `after` makes the list start at the first id.
  const std::string after = ZV_TRY(page_lower_bound(params.page_token, "Not valid"));
  auto stored = ZV_TRY(
      store.target_definitions()->list_targets(request.scope, after, params.limit_or_default()));
  std::vector<FullTarget> targets;
  targets.reserve(stored.size());
  for (auto& target : stored) {
    targets.push_back(ZV_TRY(to_full_target(std::move(target))));
  }
  // The next token is the last target's id in base64url, which is the `after` that the following
  // call decodes.
  return keyset_page(std::move(targets), [](const FullTarget& target) { return target.id; });
}

zv::Result<FullTarget> get_blocking(const store::Store& store, std::string_view id,
                                    const zv::service::SessionProjectRequest& request) {
  return try_materialize(*store.target_definitions(), request.scope, id);
}

zv::Result<FullTarget> update_blocking(const store::Store& store, std::string_view id,
                                       const CreateRequest& request) {
  // Any error from the update returns before an answer is built. On success the answer again
  // echoes the body, under the id from the path.
  ZV_TRY(store.target_definitions()->update_target(request.scope, id, target_write(request.body)));
  return answer_for(std::string(id), request.scope, request.body);
}

zv::Result<zv::client::NonContentServiceResponse> delete_blocking(
    const store::Store& store, std::string_view id,
    const zv::service::SessionProjectRequest& request) {
  ZV_TRY(store.target_definitions()->delete_target(request.scope, id));
  return zv::client::NonContentServiceResponse::result(zv::client::NonContentServiceResult::Ok);
}

}  // namespace zanvil::alerts::api::targets_endpoints
