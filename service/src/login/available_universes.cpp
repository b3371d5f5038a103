/*
 * Drops stale universes: heartbeat_cutoff computes the oldest heartbeat still accepted, and
 * available_universes erases every entry before it from its own copy of the map.
 */
#include "service/src/login/available_universes.hpp"

namespace zv::service {

std::optional<utils::Clock::time_point> heartbeat_cutoff(utils::Clock::time_point now,
                                                         utils::Duration timeout) {
  // Compared before subtracting, so that a huge timeout cannot wrap around.
  if (timeout > now.time_since_epoch()) {
    // With now at 10 s past the origin and a 30 s timeout, no cutoff results and nothing is
    // erased.
    return std::nullopt;
  }
  return now - timeout;
}

UniverseMap available_universes(UniverseMap universes, utils::Clock::time_point now,
                                utils::Duration timeout) {
  const auto cutoff = heartbeat_cutoff(now, timeout);
  if (cutoff) {
    std::erase_if(universes,
                  [&](const auto& entry) { return entry.second.last_heartbeat < *cutoff; });
  }
  return universes;
}

}  // namespace zv::service
