/*
 * Builds the HTTP error table: RequestFailureError replies 500 with the internal code, and
 * AuthError replies 401, unauthorized, with "Unauthorized request".
 */
#include "service/src/service_error_table.hpp"

#include "client/src/errors.hpp"
#include "service/src/httpd/routing/error_reply.hpp"

namespace zv::service {

std::vector<httpd::ErrorClassifier> service_error_table() {
  return httpd::error_table(
      {httpd::error_classifier<client::RequestFailureError>(500, httpd::error_code::kInternal)},
      {httpd::error_classifier<client::AuthError>(401, httpd::error_code::kUnauthorized,
                                                  "Unauthorized request")});
}

}  // namespace zv::service
