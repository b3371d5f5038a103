/*
 * Inserts a new evaluation with insert_with_uuid, which adds the store's uuid, and returns that
 * helper's result.
 */
#include "alerts/src/store/alert_evaluation.hpp"

#include "alerts/src/store/store_record.hpp"

namespace zanvil::alerts::store {

zv::Result<std::string> AlertEvaluation::create(SQLite::Database& conn,
                                                const NewAlertEvaluation& evaluation) {
  return insert_with_uuid(conn, evaluation);
}

}  // namespace zanvil::alerts::store
