/*
 * Builds the JSON body and the ready-made rejections of the framework's error answer.
 */
#include "service/src/httpd/routing/error_reply.hpp"

#include <utility>

#include <nlohmann/json.hpp>

namespace zv::service::httpd {

std::string ErrorBody::to_json() const {
  // ordered_json keeps "message" before "code".
  const nlohmann::ordered_json body = {{"error", {{"message", message}, {"code", code}}}};
  // Compact output; bytes that are not UTF-8 are replaced instead of throwing.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

RespondErrorReject RespondErrorReject::new_(unsigned status, std::string message,
                                            std::uint32_t code) {
  return RespondErrorReject{ErrorBody{std::move(message), code}, status};
}

RespondErrorReject RespondErrorReject::new_unauthorized() {
  return new_(401, "Unauthorized request", error_code::kUnauthorized);
}

}  // namespace zv::service::httpd
