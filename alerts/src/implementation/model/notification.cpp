/*
 * Creates a notification row by handing the new record to insert_with_uuid on the given connection
 * and returning its result.
 */
#include "alerts/src/implementation/model/notification.hpp"

#include "alerts/src/implementation/model/store_record.hpp"

namespace zanvil::alerts::model {

zv::Result<std::string> Notification::create(SQLite::Database& conn,
                                             const NewNotification& notification) {
  return insert_with_uuid(conn, notification);
}

}  // namespace zanvil::alerts::model
