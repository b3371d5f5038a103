/*
 * Builds the HTTP/1.1 wire form of a response by appending to a string: status line, the
 * response's headers minus framing and unwritable ones, a Date if none was given, Content-Length
 * and Connection taken from the body and the framing, then the body.
 */
#include "service/src/httpd/transport/h1_response.hpp"

#include <charconv>
#include <string_view>

#include "service/src/httpd/transport/wire_rules.hpp"
#include "utils/src/ascii_case.hpp"
#include "utils/src/log.hpp"

#include <boost/beast/http/status.hpp>

namespace zv::service::httpd {
namespace {

void append_number(std::string& out, std::size_t value) {
  // Twenty-four characters hold any 64-bit unsigned value in decimal, so to_chars cannot run out
  // of room here.
  char digits[24];
  const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
  out.append(digits, result.ptr);
}

void append_header(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

}  // namespace

void append_h1_response(std::string& out, const HttpResponse& response,
                        const H1ResponseFraming& framing) {
  // A code outside 100..999 cannot form a three-digit status line and goes out as 500; for
  // example, 42 becomes 500.
  const unsigned status = response.status >= 100 && response.status <= 999 ? response.status : 500;
  const bool has_body = status_allows_body(status);
  out.reserve(out.size() + 128 + response.body.size());
  out += "HTTP/1.1 ";
  append_number(out, status);
  out += ' ';
  out += boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  out += "\r\n";
  bool has_date = false;
  for (const auto& [name, value] : response.headers) {
    // Content-Length and Connection are written below from the body and the framing, so the
    // handler's own copies are skipped.
    if (is_framing_header(name)) {
      continue;
    }
    if (!is_writable_header(name, value)) {
      log::warn("zv_service::httpd", "Dropped a response header that cannot be written: {:?}",
                name);
      continue;
    }
    has_date = has_date || utils::equals_ignoring_ascii_case(name, "date");
    append_header(out, name, value);
  }
  if (!has_date) {
    append_header(out, "date", http_date());
  }
  // A HEAD response still gets the length of the body it would have had; only the body bytes are
  // held back below.
  if (has_body) {
    out += "content-length: ";
    append_number(out, response.body.size());
    out += "\r\n";
  }
  if (!framing.keep_alive) {
    out += "connection: close\r\n";
  } else if (framing.http10) {
    out += "connection: keep-alive\r\n";
  }
  out += "\r\n";
  if (has_body && !framing.head_request) {
    out += response.body;
  }
}

}  // namespace zv::service::httpd
