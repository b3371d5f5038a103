#pragma once

#include <string>
#include <string_view>

#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/notification.hpp"
#include "utils/src/error.hpp"

namespace SQLite {
class Database;
}

// The record-level operations of the store on one connection: creating an evaluation or a
// notification with its new uuid, and resolving (or creating) a project by its names. The
// store's interfaces are built from them.
namespace zanvil::alerts::store::sqlite {

// Inserts the evaluation with a new uuid and returns that uuid.
zv::Result<std::string> create_alert_evaluation(SQLite::Database& conn,
                                                const NewAlertEvaluation& evaluation);

// Inserts the notification with a new uuid and returns that uuid (not the integer id).
zv::Result<std::string> create_notification(SQLite::Database& conn,
                                            const NewNotification& notification);

// The id of the project, creating the universe and the project when missing, in one
// immediate transaction (so two callers never create the same one twice).
zv::Result<std::string> ensure_project(SQLite::Database& conn, std::string_view universe,
                                       std::string_view project);

// The id of the project with that name in the universe with that name; the database's
// RecordNotFound when there is none.
zv::Result<std::string> project_id_from_names(SQLite::Database& conn, std::string_view universe,
                                              std::string_view project);

}  // namespace zanvil::alerts::store::sqlite
