#include "service/src/httpd/routing/json_body.hpp"

#include <variant>

#include "service/src/httpd/routing/error_reply.hpp"
#include "utils/src/log.hpp"

namespace zv::service::httpd {

JsonRequestDeserializationError request_error_of(const json::JsonDeserializationError& error) {
  if (const auto* io = std::get_if<json::JsonDeserializationError::Io>(&error.value)) {
    log::warn("zv_service::httpd::json_body", "Unable to read request body: {}", io->error.debug());
  }
  return JsonRequestDeserializationError{error.message()};
}

Rejection reject_json_request(const JsonRequestDeserializationError& error) {
  return reject_err(400, error.reason, error_code::kInvalidArgument);
}

}  // namespace zv::service::httpd
