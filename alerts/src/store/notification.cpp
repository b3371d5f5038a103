/*
 * Stores a NewNotification in a SQLite database through insert_with_uuid, answering that call's
 * string result or its error.
 */
#include "alerts/src/store/notification.hpp"

#include "alerts/src/store/store_record.hpp"

namespace zanvil::alerts::store {

zv::Result<std::string> Notification::create(SQLite::Database& conn,
                                             const NewNotification& notification) {
  return insert_with_uuid(conn, notification);
}

}  // namespace zanvil::alerts::store
