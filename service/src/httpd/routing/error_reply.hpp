#pragma once

#include <cstdint>
#include <string>

// The framework's error answer: a status and the body {"error":{"message","code"}}.
namespace zv::service::httpd {

// The codes of the error body.
namespace error_code {
inline constexpr std::uint32_t kUnauthorized = 6;
inline constexpr std::uint32_t kInvalidArgument = 32768;
inline constexpr std::uint32_t kInvalidAuthParameters = 32771;
inline constexpr std::uint32_t kInternal = 65536;
inline constexpr std::uint32_t kUnavailable = 65537;
}  // namespace error_code

// ErrorBody: the value of the body's "error" member.
struct ErrorBody {
  std::string message;
  std::uint32_t code = error_code::kInternal;

  // {"error":{"message":...,"code":...}}, members in that order. Never fails: bytes that are
  // not UTF-8 are replaced rather than refused, since error texts may quote client input.
  std::string to_json() const;

  friend bool operator==(const ErrorBody&, const ErrorBody&) = default;
};

// RespondErrorReject: a rejection that already knows its answer; the recovery step sends its
// status and JSON body as they are.
struct RespondErrorReject {
  ErrorBody err;
  unsigned status = 500;

  static RespondErrorReject new_(unsigned status, std::string message, std::uint32_t code);
  // 401 "Unauthorized request", code 6.
  static RespondErrorReject new_unauthorized();

  friend bool operator==(const RespondErrorReject&, const RespondErrorReject&) = default;
};

}  // namespace zv::service::httpd
