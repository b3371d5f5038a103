/*
 * Reads and writes the small reply documents: error details, the "ok"/"error" result names and the
 * four-case NonContentServiceResponse. The factories place each value at a fixed variant index.
 * to_json then picks the one-key object that matches the stored case, so each case round-trips to
 * its own key.
 */
#include "client/src/response.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace zv::client {
namespace {

// Index 0 is "ok" and index 1 is "error". Both reading and writing index this array, so its order
// must match NonContentServiceResult.
constexpr std::array<std::string_view, 2> kResultNames = {"ok", "error"};

// Case must be the variant index of Value's alternative: 0 for the result, 1 for Status, 2 for
// Response and 3 for the error.
template <std::size_t Case, class Value>
NonContentServiceResponse response_case(Value value) {
  NonContentServiceResponse out;
  out.value.emplace<Case>(std::move(value));
  return out;
}

}  // namespace

NonContentServiceResponse NonContentServiceResponse::result(NonContentServiceResult result) {
  return response_case<0>(result);
}

NonContentServiceResponse NonContentServiceResponse::status(OrderedJson status) {
  return response_case<1>(Status{std::move(status)});
}

NonContentServiceResponse NonContentServiceResponse::response(OrderedJson response) {
  return response_case<2>(Response{std::move(response)});
}

NonContentServiceResponse NonContentServiceResponse::error(std::string message, std::int32_t code) {
  return response_case<3>(NonContentServiceResponseError{ErrorDetail{std::move(message), code}});
}

// Both members are required; a code outside the 32-bit signed range fails in read_i32.
json::ReadResult<ErrorDetail> read_error_detail(const json::Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct ErrorDetail"));
  auto message = ZV_TRY(object.required("message", json::read_string));
  const auto code = ZV_TRY(object.required("code", json::read_i32));
  return ErrorDetail{.message = std::move(message), .code = code};
}

json::ReadResult<NonContentServiceResponseError> read_non_content_service_response_error(
    const json::Json& value) {
  const auto object =
      ZV_TRY(json::ObjectReader::of(value, "struct NonContentServiceResponseError"));
  auto error = ZV_TRY(object.required("error", read_error_detail));
  return NonContentServiceResponseError{.error = std::move(error)};
}

json::ReadResult<NonContentServiceResult> read_non_content_service_result(const json::Json& value) {
  // read_variant yields the name's position in kResultNames, so "error" gives 1, which maps to
  // Error.
  const auto index = ZV_TRY(json::read_variant(value, kResultNames));
  return index == 0 ? NonContentServiceResult::Ok : NonContentServiceResult::Error;
}

void to_json(OrderedJson& out, const ErrorDetail& value) {
  out = OrderedJson::object();
  out["message"] = value.message;
  out["code"] = value.code;
}

void to_json(OrderedJson& out, const NonContentServiceResponseError& value) {
  out = OrderedJson::object();
  out["error"] = OrderedJson(value.error);
}

void to_json(OrderedJson& out, NonContentServiceResult value) {
  // Ok writes "ok"; the other value writes "error".
  out = kResultNames[value == NonContentServiceResult::Ok ? 0 : 1];
}

// Alternatives are tested in declaration order. The error case comes last and is written by its
// own to_json as {"error": {...}}, so it keeps the same one-key shape as the other cases.
void to_json(OrderedJson& out, const NonContentServiceResponse& value) {
  if (const auto* result = std::get_if<NonContentServiceResult>(&value.value)) {
    out = OrderedJson{{"result", OrderedJson(*result)}};
  } else if (const auto* status = std::get_if<NonContentServiceResponse::Status>(&value.value)) {
    out = OrderedJson{{"status", status->value}};
  } else if (const auto* response =
                 std::get_if<NonContentServiceResponse::Response>(&value.value)) {
    out = OrderedJson{{"response", response->value}};
  } else {
    out = OrderedJson(std::get<NonContentServiceResponseError>(value.value));
  }
}

}  // namespace zv::client
