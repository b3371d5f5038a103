#pragma once

#include "utils/src/error.hpp"
#include "utils/src/time_helpers.hpp"
#include "utils/src/url.hpp"

namespace zv::service {

class ServiceCore;

// Logs the service in to the query server at `url` and records what it serves: a stored
// session token that still works is kept, otherwise the service logs in with a fresh HMAC
// challenge; then the universes of the configuration document (minus the ones the query
// server lists as deleted, when universe migration is handled) are registered with
// `console_url`. `now` stamps the login and the universes' heartbeat. The session cache is
// locked only between network calls.
Result<void> perform_login(ServiceCore& service, const utils::Url& url,
                           const utils::Url& console_url, utils::Clock::time_point now);

}  // namespace zv::service
