#include "alerts/src/engine/notifications/delivery_failure.hpp"

#include <cstdint>
#include <string>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/engine/notifications/delivery_completion.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/transaction.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zanvil::alerts {
namespace {

const std::string kCountTransient =
    "UPDATE pending_notification_targets SET transient_error_count = transient_error_count + 1, "
    "last_error_message = ? WHERE target_id = ? AND notification_id = ?";
const std::string kReadPermanent =
    "SELECT permanent_error_count FROM pending_notification_targets WHERE target_id = ? AND "
    "notification_id = ?";
const std::string kCountPermanent =
    "UPDATE pending_notification_targets SET permanent_error_count = ?, last_tried_at = ?, "
    "last_error_message = ? WHERE target_id = ? AND notification_id = ?";

// A row that is gone (its target was deleted during the attempt) is RecordNotFound, as on the
// permanent path, rather than a failure counted for nothing.
zv::Result<void> count_transient(SQLite::Database& conn,
                                 const ScheduledPendingNotificationTarget& row,
                                 const alert_errors::TransientOmbrexdError& transient) {
  const int changed = ZV_TRY(zv::service::catch_sqlite([&] {
    zv::service::CachedStatement update(conn, kCountTransient);
    zv::service::bind_values(*update, transient.what, row.target_id, row.notification_id);
    return update->exec();
  }));
  if (changed == 0) {
    return zv::fail(zv::service::RecordNotFound{});
  }
  return {};
}

// The new permanent count, read and written under the write lock.
zv::Result<std::int64_t> count_permanent(SQLite::Database& conn,
                                         const ScheduledPendingNotificationTarget& row,
                                         const std::string& message, double now) {
  return zv::service::with_transaction(
      conn, zv::service::TransactionBehavior::Immediate,
      [&](SQLite::Database& db) -> zv::Result<std::int64_t> {
        std::int64_t count = 0;
        {
          zv::service::CachedStatement read(db, kReadPermanent);
          zv::service::bind_values(*read, row.target_id, row.notification_id);
          if (!read->executeStep()) {
            return zv::fail(zv::service::RecordNotFound{});
          }
          count = read->getColumn(0).getInt64() + 1;
        }
        zv::service::CachedStatement write(db, kCountPermanent);
        zv::service::bind_values(*write, count, now, message, row.target_id, row.notification_id);
        write->exec();
        return count;
      });
}

}  // namespace

zv::Result<RecordedFailure> record_delivery_failure(SQLite::Database& conn,
                                                    const ScheduledPendingNotificationTarget& row,
                                                    const zv::Error& error, double now,
                                                    PromotionWaker& waker) {
  if (const auto* transient = error.find<alert_errors::TransientOmbrexdError>()) {
    ZV_TRY(count_transient(conn, row, *transient));
    return RecordedFailure::Transient;
  }
  const std::string message = "Error: " + error.debug();
  const std::int64_t count = ZV_TRY(count_permanent(conn, row, message, now));
  if (count < kPermanentFailuresToComplete) {
    return RecordedFailure::Retry;
  }
  ZV_TRY(promote(conn, row.notification_id, row.target_id, message, now, waker));
  return RecordedFailure::Completed;
}

}  // namespace zanvil::alerts
