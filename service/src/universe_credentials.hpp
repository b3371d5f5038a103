#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/src/ombrexd_session_cache.hpp"
#include "utils/src/url.hpp"

namespace zv::service {

// UniverseCredentials: how the service reaches one universe: the query server that serves it,
// the universe's console and the service's session token at that query server.
struct UniverseCredentials {
  utils::Url url;
  utils::Url console_url;
  std::string session_token;
  bool operator==(const UniverseCredentials&) const = default;
};

// The credentials of `universe`, absent when the cache knows no such universe or has no login
// to its query server. The universe's heartbeat is not consulted.
std::optional<UniverseCredentials> find_universe_credentials(
    const client::OmbrexdSessionCache& cache, std::string_view universe);

}  // namespace zv::service
