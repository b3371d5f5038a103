/*
 * Maps handler errors to HTTP rejections: a not-found error gets 404 with code 4, and every other
 * error goes to the framework's conversion.
 */
#include "alerts/src/api/map_error_to_rejection.hpp"

#include "alerts/src/alert_errors.hpp"
#include "service/src/httpd/routing/convert_error.hpp"

namespace zanvil::alerts::api {

namespace httpd = zv::service::httpd;

httpd::Rejection map_error_to_rejection(const zv::Error& err) {
  if (err.is<alert_errors::NotFoundError>()) {
    return httpd::reject_err(404, err.message(), kNotFoundCode);
  }
  return httpd::convert_error_to_reject(err);
}

}  // namespace zanvil::alerts::api
