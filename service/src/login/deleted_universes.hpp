#pragma once

#include <string>
#include <unordered_set>

#include "client/src/client_cache.hpp"
#include "service/src/login/shared_session_cache.hpp"
#include "utils/src/error.hpp"
#include "utils/src/url.hpp"

namespace zv::service {

// The names of the universes that the query server at `url` lists as deleted, asked through
// the configuration objects with the service's session token there. A failed request is logged
// and counts as no deleted universe, so that a login still registers what it can; no login to
// `url` and an answer without a universe list are not-found errors.
Result<std::unordered_set<std::string>> get_deleted_universes_from_mog(
    const SharedSessionCache& session_cache, const client::Cache& client_cache,
    const utils::Url& url);

}  // namespace zv::service
