#pragma once

#include <string>

// The statements about the stored due and eligible times that read alike on SQLite and on
// PostgreSQL (they take no parameters): both stores run these very texts.
namespace zanvil::alerts::store::stored_times_sql {

// The scheduler parameters the stored due times were computed with: one row, or none.
inline const std::string kRecordedDueParameters =
    "SELECT max_linear_backoff_iters, max_evaluation_interval, jitter_multiplier "
    "FROM alert_due_parameters";
// The condition of the partial index on enabled alerts whose time or universe is missing.
inline const std::string kDueTimeUnset = "(next_due IS NULL OR universe_id IS NULL) AND enabled";
inline const std::string kAnyDueTimeUnset =
    "SELECT 1 FROM alerts WHERE " + kDueTimeUnset + " LIMIT 1";

// The back-off constants the stored eligible times were computed with: one row, or none.
inline const std::string kRecordedBackoff =
    "SELECT seconds_per_error, max_backoff_seconds FROM delivery_backoff_parameters";
// The condition of the partial index on delivery rows whose time or universe is missing.
inline const std::string kEligibleTimeUnset = "(next_eligible_at IS NULL OR universe_id IS NULL)";
inline const std::string kAnyEligibleTimeUnset =
    "SELECT 1 FROM pending_notification_targets WHERE " + kEligibleTimeUnset + " LIMIT 1";

// Every universe in the order of its id, which is the order of each pass's answer.
inline const std::string kUniverseIds = "SELECT id FROM universes ORDER BY id";
inline const std::string kUniverseIdsAndNames = "SELECT id, name FROM universes ORDER BY id";

}  // namespace zanvil::alerts::store::stored_times_sql
