/*
 * Creates an evaluation row by handing the new record to insert_with_uuid on the given connection
 * and returning its result.
 */
#include "alerts/src/implementation/model/alert_evaluation.hpp"

#include "alerts/src/implementation/model/store_record.hpp"

namespace zanvil::alerts::model {

zv::Result<std::string> AlertEvaluation::create(SQLite::Database& conn,
                                                const NewAlertEvaluation& evaluation) {
  return insert_with_uuid(conn, evaluation);
}

}  // namespace zanvil::alerts::model
