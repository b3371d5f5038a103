#include "service/src/auth/auth_against_project.hpp"

#include <optional>
#include <string>
#include <utility>

#include "utils/src/log.hpp"
#include "utils/src/url.hpp"

namespace zv::service {
namespace {

constexpr std::string_view kTarget = "zv_service::auth";

std::optional<std::string> universe_name(const OmbrexAuthParams& params,
                                         const client::ConfigData& config) {
  if (params.universe) {
    return params.universe;
  }
  if (config.universe) {
    return config.universe->name;
  }
  return std::nullopt;
}

}  // namespace

AuthResult<client::UniverseAuth> ombrex_auth(const CommonServiceOps& service,
                                             const OmbrexAuthParams& params) {
  if (!params.location) {
    return std::unexpected(client::AuthError::missing_parameters("location"));
  }
  if (!params.token) {
    return std::unexpected(client::AuthError::missing_parameters("token"));
  }
  const auto location = utils::Url::parse(*params.location);
  if (!location) {
    return std::unexpected(client::AuthError::invalid_parameters("location"));
  }
  auto config = service.fetch_ombrexd_config(*location, *params.token);
  if (!config) {
    log::warn(kTarget, "ombrexd auth failed: {:?}", config.error().message());
    return std::unexpected(client::access_denied(config.error().message()));
  }
  const auto universe = universe_name(params, *config);
  if (!universe) {
    return std::unexpected(client::access_denied("missing universe"));
  }
  const auto entry = config->universes.find(*universe);
  if (entry == config->universes.end()) {
    log::warn(kTarget, "ombrexd: .universes[{:?}] missing", *universe);
    return std::unexpected(client::access_denied("missing universes in config"));
  }
  return client::UniverseAuth{.universe = *universe,
                              .projects_ext = std::move(entry->second.projects_ext)};
}

AuthResult<client::ProjectAuth> auth_against_project_blocking(const CommonServiceOps& service,
                                                              const OmbrexAuthParams& params) {
  if (!params.project) {
    return std::unexpected(client::AuthError::missing_parameters("project"));
  }
  const client::UniverseAuth universe = ZV_TRY(ombrex_auth(service, params));
  return universe.authorize_project(*params.project);
}

}  // namespace zv::service
