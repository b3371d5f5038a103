#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "client/src/config_data.hpp"
#include "client/src/ombrexd_session_cache.hpp"
#include "utils/src/time_helpers.hpp"
#include "utils/src/url.hpp"

namespace zv::service {

// The query-server host of the platform operator's hosted service; only it (or the platform's
// conformance tests) may make this service serve the operator's own universe.
inline constexpr std::string_view kHostedOmbrexdHost = "ombrexd.zanvil.io";
// The platform operator's own universe.
inline constexpr std::string_view kHostedUniverse = "zanvil";

// UniverseRegistration: the universes one login to the query server `url` confirmed, as its
// configuration document lists them, and how they are recorded in the session cache.
struct UniverseRegistration {
  utils::Url url;
  utils::Url console_url;
  const std::unordered_map<std::string, client::OmbrexUniverse>& universes;
  const std::unordered_set<std::string>& deleted;
  utils::Clock::time_point now;

  // Inserts the new universes and refreshes the heartbeat of the known ones, taking the new
  // projects, query server and console when the projects or the query server changed. Deleted
  // universes are skipped, and so is the operator's own universe unless the query server may serve
  // it.
  void apply(client::OmbrexdSessionCache& cache) const;
};

// Whether the query server at `url` may make this service serve the operator's universe.
bool may_serve_hosted_universe(const utils::Url& url);

}  // namespace zv::service
