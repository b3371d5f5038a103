#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "client/src/ombrexd_session_cache.hpp"
#include "utils/src/time_helpers.hpp"

// Which universes the service still serves: those a login has confirmed recently enough.
namespace zv::service {

using UniverseMap = std::unordered_map<std::string, client::OmbrexdUniverse>;

// The oldest heartbeat still counted at `now`: `now` minus `timeout`, or none when that lies
// before the clock's origin (every universe then counts).
std::optional<utils::Clock::time_point> heartbeat_cutoff(utils::Clock::time_point now,
                                                         utils::Duration timeout);

// `universes` without those whose last heartbeat is older than the cutoff (one exactly at the
// cutoff stays).
UniverseMap available_universes(UniverseMap universes, utils::Clock::time_point now,
                                utils::Duration timeout);

}  // namespace zv::service
