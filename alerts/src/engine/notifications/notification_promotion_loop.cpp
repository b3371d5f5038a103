#include "alerts/src/engine/notifications/notification_promotion_loop.hpp"

#include <string>
#include <thread>
#include <utility>

#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "utils/src/log.hpp"
#include "utils/src/time_helpers.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zanvil::alerts::notification_promotion_loop {
namespace {

constexpr std::string_view kTarget = "zanvil_alerts::implementation::notification_promotion_loop";
constexpr double kWaitSeconds = 1.0;
constexpr double kWaitJitterSeconds = 0.5;

}  // namespace

zv::Result<void> promote_notifications(const zv::service::Database& database) {
  auto conn = ZV_TRY(database.get_sqlite_conn());
  static const std::string sql(kPromoteStatement);
  return zv::service::catch_sqlite([&] {
    zv::service::CachedStatement update(*conn, sql);
    update->exec();
  });
}

void promote_notification_thread(std::shared_ptr<const zv::service::Database> database,
                                 std::shared_ptr<PromotionWaker> waker) {
  zv::log::info(kTarget, "Notification promotion thread started");
  for (;;) {
    auto promoted = promote_notifications(*database);
    if (!promoted) {
      zv::log::error(kTarget, "Unable to promote notifications to complete: {}",
                     promoted.error().debug());
    }
    waker->wait_for(zv::utils::duration_jitter(kWaitSeconds, kWaitJitterSeconds));
  }
}

void spawn(std::shared_ptr<const zv::service::Database> database,
           std::shared_ptr<PromotionWaker> waker) {
  std::thread(promote_notification_thread, std::move(database), std::move(waker)).detach();
}

}  // namespace zanvil::alerts::notification_promotion_loop
