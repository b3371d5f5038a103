#pragma once

#include <variant>

#include "client/src/config_data.hpp"
#include "client/src/response.hpp"
#include "utils/src/error.hpp"
#include "utils/src/json/json_reader.hpp"

namespace zv::client {

// ConfigResponse: the answer to a configuration request: the document, or the server's error
// object. The two are told apart by shape, the document first.
struct ConfigResponse {
  std::variant<ConfigData, NonContentServiceResponseError> value;
  bool operator==(const ConfigResponse&) const = default;

  // The document, or an OmbrexdRequestFailureError with the error object's code and message.
  Result<ConfigData> into_result() &&;
};

// Fails with "data did not match any variant of untagged enum ConfigResponse" when the value
// is neither a document nor an error object.
json::ReadResult<ConfigResponse> read_config_response(const json::Json& value);

}  // namespace zv::client
