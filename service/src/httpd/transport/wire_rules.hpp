#pragma once

#include <string_view>

#include "service/src/httpd/http_message.hpp"

// Rules both transports apply when putting a response on the wire.
namespace zv::service::httpd {

// 1xx, 204 and 304 responses carry neither a body nor a Content-Length.
bool status_allows_body(unsigned status);

// Headers that describe the connection or the framing, which the transport alone decides
// (Content-Length, Transfer-Encoding, Connection, Keep-Alive, Upgrade, Proxy-Connection).
bool is_framing_header(std::string_view name);

// A header that can be written without corrupting the message: a token name and a value
// without CR, LF or NUL (which would let a value smuggle in headers of its own).
bool is_writable_header(std::string_view name, std::string_view value);

// The handler asked to close the connection after this response ("Connection: close").
bool response_closes_connection(const HttpResponse& response);

// The current time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), formatted at most once
// per second and thread.
std::string_view http_date();

}  // namespace zv::service::httpd
