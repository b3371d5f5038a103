#pragma once

#include <optional>
#include <string_view>

#include "alerts/src/definitions/materialized_alert.hpp"
#include "alerts/src/definitions/trigger.hpp"
#include "alerts/src/store/alert_trigger.hpp"
#include "client/src/ombrex_scope.hpp"
#include "utils/src/error.hpp"

namespace SQLite {
class Database;
}

// Reading a stored alert back whole: its row, triggers, targets and the names of its universe
// and project, for the API, the evaluation loop and notifications.
namespace zanvil::alerts::alert_definitions {

// The alert with this id, read in one transaction (a savepoint when the caller has one open).
// With a scope, only an alert of the scope's project is found: any other is NotFoundError
// "alert", exactly like a missing one; a scope whose project has no row is the database's
// RecordNotFound. Triggers and targets come in the order in which they were written.
zv::Result<MaterializedAlert> materialize_alert(SQLite::Database& conn,
                                                const std::optional<zv::client::OmbrexScope>& scope,
                                                std::string_view alert_id);

// materialize_alert without a scope, for the engine, which may read any alert.
zv::Result<MaterializedAlert> materialize_alert_noauth(SQLite::Database& conn,
                                                       std::string_view alert_id);

// A stored trigger row as a Trigger; an index outside the u32 range or an unknown comparison
// text is InvalidFormatError (the row was not written by this program).
zv::Result<Trigger> trigger_from_stored(const store::AlertTrigger& row);

}  // namespace zanvil::alerts::alert_definitions
