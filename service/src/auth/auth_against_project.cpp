#include "service/src/auth/auth_against_project.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "utils/src/log.hpp"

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

// The location of `params` read as a URL; the location and the token must both be given.
AuthResult<utils::Url> read_location(const OmbrexAuthParams& params) {
  if (!params.location) {
    return std::unexpected(client::AuthError::missing_parameters("location"));
  }
  if (!params.token) {
    return std::unexpected(client::AuthError::missing_parameters("token"));
  }
  auto location = utils::Url::parse(*params.location);
  if (!location) {
    return std::unexpected(client::AuthError::invalid_parameters("location"));
  }
  return std::move(*location);
}

// The rights `params` ask for, from the query server at `location` (their location, read).
AuthResult<client::UniverseAuth> ask_query_server(const CommonServiceOps& service,
                                                  const OmbrexAuthParams& params,
                                                  const utils::Url& location) {
  auto config = service.fetch_ombrexd_config(location, *params.token);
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

// ask_query_server through the cache: a success stored for the same location, token and
// universe parameter less than the TTL ago answers without asking; a new success is stored, a
// failure never is.
AuthResult<std::shared_ptr<const client::UniverseAuth>> cached_rights(
    const CommonServiceOps& service, AuthCache& cache, const OmbrexAuthParams& params,
    const utils::Url& location) {
  AuthCacheKey key{.location = location.str(), .token = *params.token, .universe = params.universe};
  if (auto stored = cache.find(key)) {
    return stored;
  }
  const AuthCache::Clock::time_point asked_at = cache.now();
  client::UniverseAuth universe = ZV_TRY(ask_query_server(service, params, location));
  auto granted = std::make_shared<const client::UniverseAuth>(std::move(universe));
  cache.insert(std::move(key), granted, asked_at);
  return granted;
}

// The project check of `params`, whose project and token are given and whose location is read.
AuthResult<client::ProjectAuth> authorize(const CommonServiceOps& service,
                                          const OmbrexAuthParams& params,
                                          const utils::Url& location) {
  AuthCache* cache = service.auth_cache();
  if (cache == nullptr) {
    const client::UniverseAuth universe = ZV_TRY(ask_query_server(service, params, location));
    return universe.authorize_project(*params.project);
  }
  // The project is checked on every request, also against rights taken from the cache.
  const auto universe = ZV_TRY(cached_rights(service, *cache, params, location));
  return universe->authorize_project(*params.project);
}

}  // namespace

AuthResult<client::UniverseAuth> ombrex_auth(const CommonServiceOps& service,
                                             const OmbrexAuthParams& params) {
  const utils::Url location = ZV_TRY(read_location(params));
  return ask_query_server(service, params, location);
}

AuthResult<client::ProjectAuth> auth_against_project_blocking(const CommonServiceOps& service,
                                                              const OmbrexAuthParams& params) {
  if (!params.project) {
    return std::unexpected(client::AuthError::missing_parameters("project"));
  }
  const utils::Url location = ZV_TRY(read_location(params));
  return authorize(service, params, location);
}

AuthResult<client::ProjectAuth> auth_against_project_blocking(const CommonServiceOps& service,
                                                              const OmbrexAuthParams& params,
                                                              const utils::Url& location) {
  if (!params.project) {
    return std::unexpected(client::AuthError::missing_parameters("project"));
  }
  if (!params.token) {
    return std::unexpected(client::AuthError::missing_parameters("token"));
  }
  return authorize(service, params, location);
}

}  // namespace zv::service
