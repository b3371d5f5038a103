// Fuzzes the body of POST and PUT alerts as the API reads it: the JSON body reader, the alert
// definition reader and the rules checked before the store is asked. A definition that reads is
// written as the API answers it and reads back the same.

#include <string>
#include <string_view>

#include "alerts/src/definitions/alert_definitions.hpp"
#include "alerts/src/definitions/materialized_alert_configuration.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_targets.hpp"
#include "service/src/httpd/routing/json_body.hpp"

void zv::fuzz::fuzz_alert_body(std::string_view input) {
  using namespace zanvil::alerts;
  zv::service::httpd::HttpRequest request;
  request.body = input;
  const auto configuration =
      zv::service::httpd::read_json_request(request, read_materialized_alert_configuration);
  if (!configuration) {
    return;
  }
  (void)alert_definitions::check_configuration(*configuration);
  const std::string written = to_json(*configuration).dump();
  const auto again = zv::json::read_document(written, read_materialized_alert_configuration);
  if (!again) {
    property_failed("a written alert does not read back", written + "\n" + again.error().debug());
  }
  if (!(*again == *configuration)) {
    property_failed("a written alert reads back different", written);
  }
}
