/*
 * Builds a universe's credentials from two session-cache maps: universes gives the query-server
 * URL and the console URL, and that query-server URL keys ombrexds for the session token.
 */
#include "service/src/universe_credentials.hpp"

namespace zv::service {

std::optional<UniverseCredentials> find_universe_credentials(
    const client::OmbrexdSessionCache& cache, std::string_view universe) {
  const auto entry = cache.universes.find(std::string(universe));
  if (entry == cache.universes.end()) {
    return std::nullopt;
  }
  // The login is looked up by the query-server URL, not by the console URL.
  const auto login = cache.ombrexds.find(entry->second.ombrexd);
  if (login == cache.ombrexds.end()) {
    return std::nullopt;
  }
  return UniverseCredentials{
      .url = entry->second.ombrexd,
      .console_url = entry->second.console_url,
      .session_token = login->second.session_token,
  };
}

}  // namespace zv::service
