#include "service/src/httpd/transport/h1_request_parser.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "utils/src/ascii_case.hpp"

#include <boost/beast/http/error.hpp>

namespace zv::service::httpd {

namespace http = boost::beast::http;

H1RequestParser::H1RequestParser(std::size_t header_limit, std::size_t body_limit)
    : header_limit_(header_limit), body_limit_(body_limit) {
  this->header_limit(static_cast<std::uint32_t>(
      std::min<std::size_t>(header_limit, std::numeric_limits<std::uint32_t>::max())));
  // The body is bounded here, where the bytes beyond the limit can still be seen.
  this->body_limit(boost::none);
  eager(true);
}

void H1RequestParser::count_head_bytes(std::size_t n, error_code& ec) {
  head_bytes_ += n;
  if (head_bytes_ > header_limit_) {
    ec = http::error::header_limit;
  }
}

void H1RequestParser::on_request_impl(http::verb, string_view method_str, string_view target,
                                      int version, error_code& ec) {
  version_ = version;
  count_head_bytes(method_str.size() + target.size() + 11, ec);  // spaces, version, CRLF
  request_.method.assign(method_str.data(), method_str.size());
  const std::string_view whole(target.data(), target.size());
  const auto question = whole.find('?');
  request_.path = whole.substr(0, question);
  if (question != std::string_view::npos) {
    request_.query = whole.substr(question + 1);
  }
}

void H1RequestParser::on_response_impl(int, string_view, int, error_code& ec) {
  ec = http::error::bad_version;  // a request parser never sees a status line
}

void H1RequestParser::on_field_impl(http::field name, string_view name_string, string_view value,
                                    error_code& ec) {
  count_head_bytes(name_string.size() + value.size() + 4, ec);
  if (name == http::field::expect && utils::equals_ignoring_ascii_case(value, "100-continue")) {
    expects_continue_ = true;
  }
  has_transfer_encoding_ = has_transfer_encoding_ || name == http::field::transfer_encoding;
  request_.headers.emplace_back(std::string(name_string.data(), name_string.size()),
                                std::string(value.data(), value.size()));
}

void H1RequestParser::on_header_impl(error_code& ec) {
  // Without chunked as the last coding the body has no knowable end; taking it as empty would
  // read its bytes as the next request.
  if (has_transfer_encoding_ && !chunked()) {
    ec = http::error::bad_transfer_encoding;
    return;
  }
  // Refused before a byte of it is sent (no 100 Continue): the client need not upload what
  // will not be read.
  if (const auto declared = content_length(); declared && *declared > body_limit_) {
    refuse_body(ec);
  }
}

void H1RequestParser::refuse_body(error_code& ec) {
  request_.body_overflowed = true;
  ec = http::error::body_limit;
}

void H1RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                                        error_code&) {
  if (content_length) {
    request_.body.reserve(std::min<std::uint64_t>(*content_length, body_limit_ + 1));
  }
}

std::size_t H1RequestParser::on_body_impl(string_view body, error_code& ec) {
  const std::size_t room = body_limit_ + 1 - request_.body.size();
  const std::size_t taken = std::min(room, body.size());
  request_.body.append(body.data(), taken);
  if (taken < body.size()) {
    request_.body_overflowed = true;
    ec = http::error::body_limit;
  }
  return taken;
}

// A chunk that would take the body past the limit is refused as soon as its size line is in.
void H1RequestParser::on_chunk_header_impl(std::uint64_t size, string_view, error_code& ec) {
  if (size > body_limit_ - std::min(body_limit_, request_.body.size())) {
    refuse_body(ec);
  }
}

std::size_t H1RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
  return on_body_impl(body, ec);
}

void H1RequestParser::on_finish_impl(error_code&) {
  request_.body_overflowed = request_.body.size() > body_limit_;
}

}  // namespace zv::service::httpd
