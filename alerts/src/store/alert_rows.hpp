#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "alerts/src/definitions/materialized_alert.hpp"
#include "alerts/src/definitions/materialized_alert_configuration.hpp"
#include "alerts/src/definitions/trigger.hpp"
#include "alerts/src/store/alert.hpp"
#include "alerts/src/store/alert_trigger.hpp"
#include "utils/src/error.hpp"

// Between an alert definition and its rows: the alert row, its trigger rows and its target
// links, whatever database holds them.
namespace zanvil::alerts::store {

// A new alert row of the project for the configuration: a new id, never evaluated, no
// failures, and the given scheduling factor.
Alert new_alert_row(const std::string& project_id,
                    const MaterializedAlertConfiguration& configuration,
                    double scheduling_scale_factor);

// The row of one trigger of the alert, with a new id.
AlertTrigger trigger_row(std::string_view alert_id, const Trigger& trigger);

// A stored trigger row as a Trigger; an index outside the u32 range or an unknown comparison
// text is InvalidFormatError (the row was not written by this program).
zv::Result<Trigger> trigger_from_stored(const AlertTrigger& row);

// Whether a firing alert replaced by `after` (its definition before was `before`) is still
// firing: only when it stays enabled and evaluates the same query, over the same window, with
// the same triggers in the same order. A new name, mute, interval or target list keeps it
// firing; anything that changes what its evaluations find ends it.
bool keeps_firing(const MaterializedAlertConfiguration& before,
                  const MaterializedAlertConfiguration& after);

// The alert read back whole from its row, its trigger rows and target ids (in the order they
// were written) and the names of its universe and project. The first trigger that does not
// convert is the error.
zv::Result<MaterializedAlert> materialized_from_rows(Alert row,
                                                     const std::vector<AlertTrigger>& triggers,
                                                     std::vector<std::string> targets,
                                                     std::string universe, std::string project);

}  // namespace zanvil::alerts::store
