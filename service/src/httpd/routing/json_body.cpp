/*
 * Maps JSON body reading failures to the reason the client is told and to the 400 rejection built
 * from it.
 */
#include "service/src/httpd/routing/json_body.hpp"

#include <variant>

#include "service/src/httpd/routing/error_reply.hpp"
#include "service/src/httpd/routing/recovery.hpp"
#include "utils/src/log.hpp"

namespace zv::service::httpd {

JsonRequestDeserializationError request_error_of(const json::JsonDeserializationError& error) {
  // Only read failures are logged; their debug detail stays in the log while the client sees just
  // the message.
  if (const auto* io = std::get_if<json::JsonDeserializationError::Io>(&error.value)) {
    log::warn("zv_service::httpd::json_body", "Unable to read request body: {}", io->error.debug());
  }
  return JsonRequestDeserializationError{error.message()};
}

Rejection reject_json_request(const JsonRequestDeserializationError& error) {
  return reject_err(400, error.reason, error_code::kInvalidArgument);
}

json::JsonDeserializationError body_too_large() {
  return {json::JsonDeserializationError::BodyTooLarge{kMaxJsonBodyBytes}};
}

HttpResponse body_too_large_response() {
  // Goes through the same path as any other bad body, so the oversize answer matches the one
  // read_json_request gives.
  return recover_from_rejection(reject_json_request(request_error_of(body_too_large())));
}

}  // namespace zv::service::httpd
