/*
 * Builds the four kinds of refusal as ApiError values with their HTTP status and error code. It
 * also turns an ApiError, or any Error, into a JSON error-object response sent with that
 * ApiError's status.
 */
#include "tools/fake_ombrexd/src/api_error.hpp"

#include <utility>

#include "service/src/httpd/routing/error_reply.hpp"

namespace zv::fake_ombrexd {

ApiError ApiError::invalid_request(std::string text) {
  return {400, error_code::kInvalidRequest, std::move(text)};
}

ApiError ApiError::not_found(std::string text) {
  return {404, error_code::kNotFound, std::move(text)};
}

ApiError ApiError::unauthorized(std::string text) {
  return {401, error_code::kUnauthorized, std::move(text)};
}

ApiError ApiError::invalid_query(std::string text) {
  return {400, error_code::kInvalidQuery, std::move(text)};
}

service::httpd::HttpResponse error_response(const ApiError& error) {
  return service::httpd::HttpResponse::json(
      error.status, service::httpd::ErrorBody{error.text, error.code}.to_json());
}

// The status and code come from the ApiError found inside the Error, but the message comes from
// the enclosing Error's message() rather than the ApiError's own text.
service::httpd::HttpResponse error_response(const Error& error) {
  if (const auto* api_error = error.find<ApiError>()) {
    return error_response(ApiError{api_error->status, api_error->code, error.message()});
  }
  // A failure that carries no ApiError becomes status 500 with the internal code.
  return error_response(ApiError{500, error_code::kInternal, error.message()});
}

}  // namespace zv::fake_ombrexd
