#pragma once

#include <memory>

#include "alerts/src/store/history_store.hpp"
#include "service/src/database/database_pool.hpp"

namespace zanvil::alerts::store::sqlite {

// The page statements of the project-wide lists, for plan checks. Bound: the project's and the
// universe's names, the window's start and end, the key's time twice and its id, the limit.
extern const std::string kEvaluationPage;
extern const std::string kNotificationPage;

// SqliteHistoryStore: the history reads in SQLite. Each list and source is read from an index
// on its time column with the join order fixed (CROSS JOIN), the joins only checking that a row
// belongs to the project.
class SqliteHistoryStore final : public HistoryStore {
 public:
  explicit SqliteHistoryStore(std::shared_ptr<const zv::service::DatabasePool> pool)
      : pool_(std::move(pool)) {}

  zv::Result<std::vector<AlertEvaluation>> list_evaluations(
      const zv::client::OmbrexScope& scope, const HistoryPageQuery& page) const override;
  zv::Result<AlertEvaluation> evaluation_by_uuid(const zv::client::OmbrexScope& scope,
                                                 std::string_view uuid) const override;
  zv::Result<std::vector<NotificationListItem>> list_notifications(
      const zv::client::OmbrexScope& scope, const HistoryPageQuery& page) const override;
  zv::Result<NotificationWithDeliveries> notification_by_uuid(const zv::client::OmbrexScope& scope,
                                                              std::string_view uuid) const override;
  zv::Result<std::vector<ErrorLogEntry>> error_log(const zv::client::OmbrexScope& scope,
                                                   const ErrorLogFilter& filter) const override;
  zv::Result<std::vector<std::optional<AlertEvaluation>>> most_important_evaluation_per_bucket(
      const zv::client::OmbrexScope& scope, const std::string& alert_id,
      std::span<const TimeBucket> buckets) const override;
  zv::Result<std::vector<AlertStatus>> alert_statuses(
      const zv::client::OmbrexScope& scope, std::string_view after_id, std::uint32_t limit,
      std::span<const TimeBucket> buckets) const override;

 private:
  std::shared_ptr<const zv::service::DatabasePool> pool_;
};

}  // namespace zanvil::alerts::store::sqlite
