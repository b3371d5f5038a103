#pragma once

#include <string>

#include "client/src/config_data.hpp"
#include "client/src/json_helpers.hpp"
#include "utils/src/json/json_reader.hpp"

namespace zv::client {

// OmbrexSession: the answer to a login: the new session token and, beside it in the same
// object, the session's configuration document.
struct OmbrexSession {
  std::string token;
  ConfigData config;
  bool operator==(const OmbrexSession&) const = default;
};

json::ReadResult<OmbrexSession> read_ombrex_session(const json::Json& value);
void to_json(OrderedJson& out, const OmbrexSession& value);

}  // namespace zv::client
