#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "service/src/httpd/http_message.hpp"
#include "service/src/httpd/routing/rejection.hpp"
#include "utils/src/error.hpp"
#include "utils/src/json/body_source.hpp"
#include "utils/src/json/json_body_reader.hpp"
#include "utils/src/json/json_reader.hpp"

// Reading a request's JSON body into a handler's input type.
namespace zv::service::httpd {

// The largest JSON request body read (1 MiB).
inline constexpr std::uint64_t kMaxJsonBodyBytes = 1048576;

// JsonRequestDeserializationError: a request body that is not the JSON the handler takes; the
// reason is what the client is told.
struct JsonRequestDeserializationError {
  std::string reason;
  std::string message() const { return reason; }
};

// The reading error of a body over kMaxJsonBodyBytes.
json::JsonDeserializationError body_too_large();

// The client-facing error for a body that could not be read or decoded. Read failures are
// logged here, since their cause is not shown to the client.
JsonRequestDeserializationError request_error_of(const json::JsonDeserializationError& error);

// The answer to a bad JSON request: 400 with the reason, code 32768.
Rejection reject_json_request(const JsonRequestDeserializationError& error);

// The answer to any request whose body is over kMaxJsonBodyBytes, whatever its route: 400, code
// 32768, "Body too large. Must be at most 1048576 bytes".
HttpResponse body_too_large_response();

// Decodes the body with `read`, a reader function `ReadResult<T>(const Json&)`; at most
// kMaxJsonBodyBytes are accepted. The error carries a JsonRequestDeserializationError.
template <class F>
Result<json::read_type_t<F>> read_json_request(const HttpRequest& request, F&& read) {
  if (request.body_overflowed) {
    // The transport stopped reading, so the body is longer than what it holds.
    return fail(request_error_of(body_too_large()));
  }
  json::StringBodySource source(request.body);
  auto value = json::deserialize_json_body(source, kMaxJsonBodyBytes, std::forward<F>(read));
  if (!value) {
    return fail(request_error_of(value.error()));
  }
  return std::move(*value);
}

// As read_json_request, answering a failure with 400 and code 32768.
template <class F>
std::expected<json::read_type_t<F>, Rejection> deserialize_body(const HttpRequest& request,
                                                                F&& read) {
  auto value = read_json_request(request, std::forward<F>(read));
  if (!value) {
    return std::unexpected(
        reject_json_request(*value.error().template find<JsonRequestDeserializationError>()));
  }
  return std::move(*value);
}

}  // namespace zv::service::httpd
