#pragma once

#include <vector>

#include "service/src/httpd/routing/convert_error.hpp"

namespace zv::service {

// The error table of a service: the query-server client's request failure first (500, 65536,
// outermost message), then the framework's rows, then the client's authentication failure
// (401, 6, "Unauthorized request"); anything else falls back to 400, 65536.
std::vector<httpd::ErrorClassifier> service_error_table();

}  // namespace zv::service
