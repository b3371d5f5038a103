/*
 * Turns a configuration answer into either the session's document or the query server's error
 * object, then turns the error case into a client error the caller can report.
 */
#include "client/src/config_response.hpp"

#include <utility>

#include "client/src/errors.hpp"

namespace zv::client {

Result<ConfigData> ConfigResponse::into_result() && {
  if (auto* config = std::get_if<ConfigData>(&value)) {
    return std::move(*config);
  }
  // The variant holds one of only two cases, so past the check above it is the error object; its
  // message is moved because the response is being consumed.
  auto& detail = std::get<NonContentServiceResponseError>(value).error;
  return std::unexpected(err_ombrexd_request_failure(detail.code, std::move(detail.message)));
}

json::ReadResult<ConfigResponse> read_config_response(const json::Json& value) {
  ConfigResponse response;
  // The document shape is tried first, so a value that fits both shapes is always taken as the
  // document.
  if (auto config = read_config_data(value)) {
    response.value.emplace<ConfigData>(std::move(*config));
    return response;
  }
  if (auto error = read_non_content_service_response_error(value)) {
    response.value.emplace<NonContentServiceResponseError>(std::move(*error));
    return response;
  }
  return std::unexpected(
      json::ReadError("data did not match any variant of untagged enum ConfigResponse"));
}

}  // namespace zv::client
