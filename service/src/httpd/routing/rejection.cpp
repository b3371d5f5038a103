/*
 * Builds a rejection whose answer is a ready JSON error with the given status, message and code.
 */
#include "service/src/httpd/routing/rejection.hpp"

namespace zv::service::httpd {

Rejection reject_err(unsigned status, std::string message, std::uint32_t code) {
  return RespondErrorReject::new_(status, std::move(message), code);
}

}  // namespace zv::service::httpd
