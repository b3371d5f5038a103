// Fuzzes the body of POST and PUT targets as the API reads it; a target that reads is written
// as the API answers it and reads back the same.

#include <string>
#include <string_view>

#include "alerts/src/api/target_config.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_targets.hpp"
#include "service/src/httpd/routing/json_body.hpp"

void zv::fuzz::fuzz_target_body(std::string_view input) {
  using namespace zanvil::alerts::api;
  zv::service::httpd::HttpRequest request;
  request.body = input;
  const auto target = zv::service::httpd::read_json_request(request, read_target_config);
  if (!target) {
    return;
  }
  nlohmann::ordered_json out = {{"name", target->name}};
  write_target_type_members(out, target->target_type);
  const std::string written = out.dump();
  const auto again = zv::json::read_document(written, read_target_config);
  if (!again) {
    property_failed("a written target does not read back", written + "\n" + again.error().debug());
  }
  if (!(*again == *target)) {
    property_failed("a written target reads back different", written);
  }
}
