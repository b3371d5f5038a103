#pragma once

#include <string>

#include "service/src/httpd/http_message.hpp"

namespace zv::service::httpd {

// H1ResponseFraming: what decides how an HTTP/1.1 response goes on the wire besides its
// content.
struct H1ResponseFraming {
  bool head_request = false;  // no body on the wire, but the Content-Length of one
  bool keep_alive = true;
  bool http10 = false;  // an HTTP/1.0 client that stays connected must be told so
};

// Appends the HTTP/1.1 wire form of `response` to `out`: status line, the response's own
// headers (framing headers and unwritable ones are left out), Date unless given, Content-Length
// and Connection as the framing says, then the body.
void append_h1_response(std::string& out, const HttpResponse& response,
                        const H1ResponseFraming& framing);

}  // namespace zv::service::httpd
