/*
 * Decides whether a location is allowed by trying cases in order: validation switched off admits
 * any location, a URL with no host is refused, a host matching locations_allowed passes, and
 * otherwise the session cache's known query servers decide.
 */
#include "service/src/auth/location_validation.hpp"

namespace zv::service {

bool is_allowed_location(const Config& config, const SharedSessionCache& session_cache,
                         const utils::Url& location) {
  if (!config.location_header_validation) {
    return true;
  }
  if (!location.has_host()) {
    return false;
  }
  if (config.locations_allowed && config.locations_allowed->matches(location.host())) {
    return true;
  }
  return session_cache.read(
      [&](const client::OmbrexdSessionCache& cache) { return cache.ombrexds.contains(location); });
}

}  // namespace zv::service
