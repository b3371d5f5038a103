#pragma once

#include "service/src/config/config.hpp"
#include "service/src/login/shared_session_cache.hpp"
#include "utils/src/url.hpp"

namespace zv::service {

// Whether a caller may name `location` as the query server that issued its token. With
// "location_header_validation" off, any location is. Otherwise the URL needs a host, and the
// host must match "locations_allowed" or the whole URL (normalised) must be a query server the
// service has logged in to. Checked before any request goes to the location.
bool is_allowed_location(const Config& config, const SharedSessionCache& session_cache,
                         const utils::Url& location);

}  // namespace zv::service
