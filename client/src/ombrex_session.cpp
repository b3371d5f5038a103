/*
 * Reads and writes the login answer, whose "token" sits beside the configuration members in one
 * flat object, so the config helpers work on that same object.
 */
#include "client/src/ombrex_session.hpp"

#include <utility>

namespace zv::client {

json::ReadResult<OmbrexSession> read_ombrex_session(const json::Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct OmbrexSession"));
  auto token = ZV_TRY(object.required("token", json::read_string));
  auto config = ZV_TRY(read_config_data_members(object));
  return OmbrexSession{.token = std::move(token), .config = std::move(config)};
}

void to_json(OrderedJson& out, const OmbrexSession& value) {
  out = OrderedJson::object();
  out["token"] = value.token;
  write_config_data_members(out, value.config);
}

}  // namespace zv::client
