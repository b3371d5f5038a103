#pragma once

#include <expected>

#include "client/src/errors.hpp"
#include "client/src/universe_auth.hpp"
#include "service/src/auth/ombrex_auth_params.hpp"
#include "service/src/common_service_ops.hpp"
#include "utils/src/url.hpp"

// Checking a caller against the query server it names: the query server's configuration
// document for the caller's token says which universes and projects the caller may use.
namespace zv::service {

template <class T>
using AuthResult = std::expected<T, client::AuthError>;

// The caller's rights in the universe it asks for (or, without one, in its own universe).
// A query server that cannot be asked, or refuses the token, denies access after a warning.
// Makes a network call: only for the blocking pool.
AuthResult<client::UniverseAuth> ombrex_auth(const CommonServiceOps& service,
                                             const OmbrexAuthParams& params);

// The caller's project, which must be one the query server lists for it in the universe.
// Without a project, the query server is not asked. With the service's authentication cache
// on, the universe rights may come from an earlier success for the same location, token and
// universe parameter; the project is checked every time. Makes a network call: only for the
// blocking pool.
AuthResult<client::ProjectAuth> auth_against_project_blocking(const CommonServiceOps& service,
                                                              const OmbrexAuthParams& params);

// The same for a caller that has read the location of `params` already, as `location`: the
// URL is parsed once per request.
AuthResult<client::ProjectAuth> auth_against_project_blocking(const CommonServiceOps& service,
                                                              const OmbrexAuthParams& params,
                                                              const utils::Url& location);

}  // namespace zv::service
