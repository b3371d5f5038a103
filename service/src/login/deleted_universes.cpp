/*
 * Asks one query server for its universe list through the configuration-object client, using the
 * session token the shared cache holds for that url, and returns the names flagged deleted. The
 * steps run in order: token lookup, login client, the fetch request, then the typed read of the
 * result.
 */
#include "service/src/login/deleted_universes.hpp"

#include "client/src/mog/mog_client.hpp"
#include "service/src/login/login_client.hpp"
#include "utils/src/error_kinds.hpp"
#include "utils/src/log.hpp"

#include <fmt/format.h>

namespace zv::service {
namespace {

constexpr std::string_view kTarget = "zv_service::login";

}  // namespace

Result<std::unordered_set<std::string>> get_deleted_universes_from_mog(
    const SharedSessionCache& session_cache, const client::Cache& client_cache,
    const utils::Url& url) {
  // With no token, the function fails as not found before any request is sent.
  const auto token = session_cache.session_token(url);
  if (!token) {
    return fail(utils::err_not_found(fmt::format("Ombrexd at {} not logged in yet", url.str())));
  }
  const auto api_client = ZV_TRY(login_client(client_cache));
  client::mog::MogClient mog(url, *token);
  mog.fetch_type<client::mog::Universe>();
  // A failed request yields an empty set rather than an error, so callers go on as if nothing were
  // deleted.
  if (auto ran = mog.run_request(*api_client); !ran) {
    log::error(kTarget, "Unable to fetch list of universes via MOG for ombrexd at {} because {}",
               url.str(), ran.error().debug());
    return std::unordered_set<std::string>{};
  }
  const auto universes =
      ZV_TRY_CTX(mog.get<client::mog::Universe>(),
                 fmt::format("reading the universes of ombrexd at {}", url.str()));
  if (!universes) {
    // The not-found kind appends " not found": "... doesn't have universes not found" is the
    // documented message, odd as it reads.
    return fail(
        utils::err_not_found(fmt::format("Ombrexd at {} doesn't have universes", url.str())));
  }
  std::unordered_set<std::string> deleted;
  // Universes not flagged deleted are left out, so the set can be empty.
  for (const client::mog::Universe& universe : *universes) {
    if (universe.deleted) {
      deleted.insert(universe.name);
    }
  }
  return deleted;
}

}  // namespace zv::service
