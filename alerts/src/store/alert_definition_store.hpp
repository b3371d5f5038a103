#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "alerts/src/definitions/materialized_alert.hpp"
#include "alerts/src/definitions/materialized_alert_configuration.hpp"
#include "alerts/src/store/alert_list_item.hpp"
#include "client/src/ombrex_scope.hpp"
#include "utils/src/error.hpp"

namespace zanvil::alerts::store {

// AlertDefinitionWrite: a definition to store. `configuration_check` is the verdict of the
// definition's rules that need no database (its first failure, if any); the store applies it
// at the step where a definition is validated, once the project and alert are known, and
// then checks the targets itself. `scheduling_scale_factor` is the alert's new factor.
struct AlertDefinitionWrite {
  const MaterializedAlertConfiguration& configuration;
  zv::Result<void> configuration_check;
  double scheduling_scale_factor = 0;
};

// AlertDefinitionStore: the alert definitions of every project: their rows with triggers and
// targets, read back whole. Alerts of another project than the caller's scope are answered
// exactly like missing ones (alert_errors::NotFoundError "alert").
class AlertDefinitionStore {
 public:
  virtual ~AlertDefinitionStore() = default;

  // Creates the alert in project `project` of universe `universe`. The universe and project
  // are created when missing in an immediate transaction of their own, so they stay when the
  // alert is refused. Then, in one immediate transaction: the configuration check's failure,
  // or NotFoundError "target" when a target is not one of the project's, or the alert row
  // with a new id (never evaluated, no failures), its triggers with new ids and its targets,
  // read back.
  virtual zv::Result<MaterializedAlert> create_alert(std::string_view universe,
                                                     std::string_view project,
                                                     const AlertDefinitionWrite& write) const = 0;

  // What create_alert would answer about the definition, without writing anything (not even
  // the universe and project rows that create adds): the configuration check's failure, or
  // NotFoundError "target" when a target is not one of the project's (a project without rows
  // has none). Reads in one snapshot.
  virtual zv::Result<void> check_new_alert(std::string_view universe, std::string_view project,
                                           const AlertDefinitionWrite& write) const = 0;

  // Replaces the definition of alert `alert_id` of the scope's project in one immediate
  // transaction and returns it read back: NotFoundError "alert" for another project's or a
  // missing alert, then the configuration check and the targets as on create. The evaluation
  // state (last_evaluated, last_triggered_time, consecutive_failures) is kept; the triggers
  // get new ids. A firing alert keeps firing unless the replacement disables it or changes
  // what it evaluates (see keeps_firing); then it stops, without a recovery notification.
  virtual zv::Result<MaterializedAlert> update_alert(const zv::client::OmbrexScope& scope,
                                                     std::string_view alert_id,
                                                     const AlertDefinitionWrite& write) const = 0;

  // The alert of the scope's project, read whole in one snapshot.
  virtual zv::Result<MaterializedAlert> materialize_alert(const zv::client::OmbrexScope& scope,
                                                          std::string_view alert_id) const = 0;

  // The alert read whole in one snapshot, whatever its project (for the engine); a missing
  // one is NotFoundError "alert".
  virtual zv::Result<MaterializedAlert> materialize_alert_noauth(
      std::string_view alert_id) const = 0;

  // At most `limit` alerts of the scope's project with an id above `after_id`, in id order,
  // read in one snapshot.
  virtual zv::Result<std::vector<AlertListItem>> list_alerts(const zv::client::OmbrexScope& scope,
                                                             std::string_view after_id,
                                                             std::uint32_t limit) const = 0;

  // Deletes the alert of the scope's project in one immediate transaction; the rows that
  // depend on it (triggers, target links, evaluations, notifications, deliveries) go with it.
  virtual zv::Result<void> delete_alert(const zv::client::OmbrexScope& scope,
                                        std::string_view alert_id) const = 0;
};

}  // namespace zanvil::alerts::store
