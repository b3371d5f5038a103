#pragma once

#include <cstdint>

#include "service/src/httpd/routing/rejection.hpp"
#include "utils/src/error.hpp"

// How the alerts routes answer their handlers' errors.
namespace zanvil::alerts::api {

// The error code of a 404 answer.
inline constexpr std::uint32_t kNotFoundCode = 4;

// An alert_errors::NotFoundError anywhere in the chain answers 404, code 4, with the outermost
// message; every other error goes through the framework's conversion, which knows its own and
// the query-server client's kinds and answers the alerting kinds 400, code 65536.
zv::service::httpd::Rejection map_error_to_rejection(const zv::Error& err);

}  // namespace zanvil::alerts::api
