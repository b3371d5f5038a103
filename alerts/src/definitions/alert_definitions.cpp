/*
 * Checks alert definitions and passes them to the store to create, check or update.
 * definition_write bundles a configuration with the result of check_configuration and a freshly
 * generated scheduling scale factor. The check result travels inside the write instead of ending
 * the call here, so each of create, check_new and update reaches the store even when a rule is
 * broken. check_configuration tests its rules in a fixed order and returns the first failure.
 */
#include "alerts/src/definitions/alert_definitions.hpp"

#include <string>
#include <unordered_set>
#include <vector>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/engine/evaluation/alert_scheduler.hpp"
#include "crdb/src/request/request.hpp"

#include <fmt/format.h>

namespace zanvil::alerts::alert_definitions {
namespace {

// NaN is refused too: it compares false with everything and would pass a plain "< minimum".
zv::Result<void> check_minimum_period(std::string_view arg, double seconds) {
  // Examples: 59.5 fails and 60 passes. NaN fails because every comparison with it is false.
  if (!(seconds >= kMinimumPeriod)) {
    return zv::fail(alert_errors::err_invalid_arg(
        std::string(arg), fmt::format("Must be at least {}", kMinimumPeriod)));
  }
  return {};
}

// The set holds views into the strings of `ids`, which outlives it. For example, ["a", "b", "a"]
// returns true when it reaches the second "a".
bool has_duplicates(const std::vector<std::string>& ids) {
  std::unordered_set<std::string_view> seen;
  for (const std::string& id : ids) {
    if (!seen.insert(id).second) {
      return true;
    }
  }
  return false;
}

// The definition as the store writes it: the rules checked here, and a new scheduling factor.
store::AlertDefinitionWrite definition_write(const MaterializedAlertConfiguration& configuration) {
  // gen_scale_factor runs on every write, including check_new's, so each create or update stores a
  // new factor.
  return store::AlertDefinitionWrite{.configuration = configuration,
                                     .configuration_check = check_configuration(configuration),
                                     .scheduling_scale_factor = gen_scale_factor()};
}

}  // namespace

zv::Result<void> check_configuration(const MaterializedAlertConfiguration& configuration) {
  ZV_TRY(check_minimum_period("query_period", configuration.query_period));
  ZV_TRY(
      check_minimum_period("min_notification_interval", configuration.min_notification_interval));
  // The query text is parsed only to validate it; the parsed request is discarded and the text is
  // what gets stored.
  if (auto request = zv::crdb::Request::from_json_str(configuration.query); !request) {
    return zv::fail(alert_errors::err_invalid_arg("query", request.error().message()));
  }
  // Duplicates are checked last, so a definition with both a bad query and a repeated target
  // reports "query".
  if (has_duplicates(configuration.targets)) {
    return zv::fail(alert_errors::err_invalid_arg("targets", "cannot have duplicate targets"));
  }
  return {};
}

zv::Result<MaterializedAlert> create(const store::AlertDefinitionStore& store,
                                     std::string_view universe, std::string_view project,
                                     const MaterializedAlertConfiguration& configuration) {
  return store.create_alert(universe, project, definition_write(configuration));
}

zv::Result<void> check_new(const store::AlertDefinitionStore& store, std::string_view universe,
                           std::string_view project,
                           const MaterializedAlertConfiguration& configuration) {
  return store.check_new_alert(universe, project, definition_write(configuration));
}

zv::Result<MaterializedAlert> update(const store::AlertDefinitionStore& store,
                                     const zv::client::OmbrexScope& scope,
                                     std::string_view alert_id,
                                     const MaterializedAlertConfiguration& configuration) {
  return store.update_alert(scope, alert_id, definition_write(configuration));
}

}  // namespace zanvil::alerts::alert_definitions
