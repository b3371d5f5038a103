#pragma once

#include <cstddef>
#include <cstdint>

#include "service/src/httpd/http_message.hpp"

#include <boost/beast/http/basic_parser.hpp>

namespace zv::service::httpd {

// H1RequestParser: Beast's HTTP/1.1 request parser, writing straight into an HttpRequest. The
// whole head counts against the header limit (Beast alone only bounds what is buffered). A body
// longer than body_limit stops parsing with http::error::body_limit and marks the request
// `body_overflowed`, as early as it can be known: at the end of the head for a declared
// Content-Length, at the size line of the chunk that passes the limit, else when the byte
// past the limit arrives (at most body_limit + 1 bytes are kept). A Transfer-Encoding that
// does not end in chunked is refused. One per request.
class H1RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  H1RequestParser(std::size_t header_limit, std::size_t body_limit);

  HttpRequest& request() { return request_; }
  // The client sent "Expect: 100-continue" and waits before sending the body.
  bool expects_continue() const { return expects_continue_; }
  // 10 for HTTP/1.0, 11 for HTTP/1.1; known once the request line is parsed.
  int version() const { return version_; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb method, string_view method_str, string_view target,
                       int version, error_code& ec) override;
  void on_response_impl(int code, string_view reason, int version, error_code& ec) override;
  void on_field_impl(boost::beast::http::field name, string_view name_string, string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                         error_code& ec) override;
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, string_view extensions, error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t remain, string_view body, error_code& ec) override;
  void on_finish_impl(error_code& ec) override;

  void count_head_bytes(std::size_t n, error_code& ec);
  void refuse_body(error_code& ec);

  HttpRequest request_;
  std::size_t header_limit_;
  std::size_t head_bytes_ = 0;
  std::size_t body_limit_;
  bool expects_continue_ = false;
  bool has_transfer_encoding_ = false;
  int version_ = 11;
};

}  // namespace zv::service::httpd
