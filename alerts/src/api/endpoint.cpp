/*
 * Serialises the JSON on one line without indentation or ASCII escaping as the body of a 200 JSON
 * reply.
 */
#include "alerts/src/api/endpoint.hpp"

namespace zanvil::alerts::api {

zv::service::httpd::HttpResponse json_reply(const nlohmann::ordered_json& value) {
  return zv::service::httpd::HttpResponse::json(
      200, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace zanvil::alerts::api
