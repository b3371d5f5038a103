#include "alerts/src/engine/notifications/delivery_completion.hpp"

#include "alerts/src/store/completed_notification_target.hpp"
#include "alerts/src/store/store_record.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/transaction.hpp"
#include "utils/src/error_kinds.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace zanvil::alerts {
namespace {

const std::string kCountPending =
    "SELECT count(*) FROM pending_notification_targets WHERE target_id = ? AND "
    "notification_id = ?";
const std::string kDeletePending =
    "DELETE FROM pending_notification_targets WHERE target_id = ? AND notification_id = ?";

zv::Result<void> move_to_completed(SQLite::Database& conn, std::int64_t notification_id,
                                   const std::string& target_id,
                                   const std::optional<std::string>& error_message, double now) {
  {
    zv::service::CachedStatement count(conn, kCountPending);
    zv::service::bind_values(*count, target_id, notification_id);
    count->executeStep();
    if (count->getColumn(0).getInt64() != 1) {
      return zv::fail(zv::utils::NotFoundError{
          fmt::format("PendingNotificationTarget (target={}, notification_id={})", target_id,
                      notification_id)});
    }
  }
  ZV_TRY(store::insert(
      conn, store::CompletedNotificationTarget{notification_id, target_id, now, error_message}));
  zv::service::CachedStatement remove(conn, kDeletePending);
  zv::service::bind_values(*remove, target_id, notification_id);
  remove->exec();
  return {};
}

}  // namespace

zv::Result<void> promote(SQLite::Database& conn, std::int64_t notification_id,
                         const std::string& target_id,
                         const std::optional<std::string>& error_message, double now,
                         PromotionWaker& waker) {
  ZV_TRY(zv::service::with_transaction(
      conn, zv::service::TransactionBehavior::Immediate, [&](SQLite::Database& db) {
        return move_to_completed(db, notification_id, target_id, error_message, now);
      }));
  waker.signal();
  return {};
}

}  // namespace zanvil::alerts
