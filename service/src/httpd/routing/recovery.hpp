#pragma once

#include "service/src/httpd/http_message.hpp"
#include "service/src/httpd/routing/rejection.hpp"

namespace zv::service::httpd {

// The response for a rejection: a RespondErrorReject answers with its status and JSON error
// body; the others get the standard short plain-text answers (404, 405, 400).
HttpResponse recover_from_rejection(const Rejection& rejection);

}  // namespace zv::service::httpd
