#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "client/src/json_helpers.hpp"
#include "utils/src/json/json_reader.hpp"

// The small reply documents shared by the query server and the platform's own services: the
// error object {"error": {"message", "code"}} and the one-key result objects.
namespace zv::client {

// ErrorDetail: the message and code of an error reply.
struct ErrorDetail {
  std::string message;
  std::int32_t code = 0;
  bool operator==(const ErrorDetail&) const = default;
};

// NonContentServiceResponseError: an error reply, {"error": {"message": ..., "code": N}}.
struct NonContentServiceResponseError {
  ErrorDetail error;
  bool operator==(const NonContentServiceResponseError&) const = default;
};

// NonContentServiceResult: the outcome carried by a {"result": ...} reply.
enum class NonContentServiceResult { Ok, Error };

// NonContentServiceResponse: a reply without content of its own, written as a one-key object:
// {"result": "ok"|"error"}, {"status": ...}, {"response": ...} or {"error": {...}}.
struct NonContentServiceResponse {
  struct Status {
    OrderedJson value;
  };
  struct Response {
    OrderedJson value;
  };

  std::variant<NonContentServiceResult, Status, Response, NonContentServiceResponseError> value;

  // Built by index: the JSON-holding cases would accept almost any value by conversion.
  static NonContentServiceResponse result(NonContentServiceResult result);
  static NonContentServiceResponse status(OrderedJson status);
  static NonContentServiceResponse response(OrderedJson response);
  static NonContentServiceResponse error(std::string message, std::int32_t code);
};

json::ReadResult<ErrorDetail> read_error_detail(const json::Json& value);
json::ReadResult<NonContentServiceResponseError> read_non_content_service_response_error(
    const json::Json& value);
json::ReadResult<NonContentServiceResult> read_non_content_service_result(const json::Json& value);

void to_json(OrderedJson& out, const ErrorDetail& value);
void to_json(OrderedJson& out, const NonContentServiceResponseError& value);
void to_json(OrderedJson& out, NonContentServiceResult value);
void to_json(OrderedJson& out, const NonContentServiceResponse& value);

}  // namespace zv::client
