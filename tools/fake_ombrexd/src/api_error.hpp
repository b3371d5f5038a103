#pragma once

#include <cstdint>
#include <string>

#include "service/src/httpd/http_message.hpp"
#include "utils/src/error.hpp"

namespace zv::fake_ombrexd {

// The codes of the error object {"error":{"message","code"}} this server answers with.
namespace error_code {
inline constexpr std::uint32_t kInvalidRequest = 2;
inline constexpr std::uint32_t kNotFound = 4;
inline constexpr std::uint32_t kInternal = 5;
inline constexpr std::uint32_t kUnauthorized = 6;
inline constexpr std::uint32_t kInvalidQuery = 32;
}  // namespace error_code

// ApiError: why a request is refused: the HTTP status and the error object's message and code.
// It travels inside a zv::Error so that ZV_TRY carries it out of any depth.
struct ApiError {
  unsigned status = 500;
  std::uint32_t code = error_code::kInternal;
  std::string text;

  std::string message() const { return text; }

  static ApiError invalid_request(std::string text);
  static ApiError not_found(std::string text);
  static ApiError unauthorized(std::string text);
  static ApiError invalid_query(std::string text);
};

// The error object answer for `error`.
service::httpd::HttpResponse error_response(const ApiError& error);
// The answer for any failure: its ApiError when it carries one, else 500 with its message.
service::httpd::HttpResponse error_response(const Error& error);

}  // namespace zv::fake_ombrexd
