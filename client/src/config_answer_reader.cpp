/*
 * Reads a configuration answer through the fast reader when it accepts the body, and otherwise
 * through a full lenient JSON parse.
 */
#include "client/src/config_answer_reader.hpp"

#include <utility>

#include "client/src/fast_config_data_reader.hpp"

namespace zv::client {

json::ReadResult<ConfigResponse> read_config_answer(std::string_view body) {
  if (auto config = read_config_data_fast(body)) {
    ConfigResponse response;
    // The fast reader yields bare config data, which is stored as the ConfigData alternative of
    // the response.
    response.value.emplace<ConfigData>(std::move(*config));
    return response;
  }
  return read_config_answer_in_full(body);
}

json::ReadResult<ConfigResponse> read_config_answer_in_full(std::string_view body) {
  auto document = ZV_TRY(json::parse(body, json::DuplicateKeys::KeepLast));
  return read_config_response(document);
}

}  // namespace zv::client
