#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/alert_status.hpp"
#include "alerts/src/store/error_log_entry.hpp"
#include "alerts/src/store/notification_list_item.hpp"
#include "alerts/src/store/notification_with_deliveries.hpp"
#include "client/src/ombrex_scope.hpp"
#include "utils/src/error.hpp"

namespace zanvil::alerts::store {

// HistoryPageQuery: one keyset page of a history list: the time window, the (time, id) key
// the page continues after, the most items, and optionally one alert.
struct HistoryPageQuery {
  double start = 0;
  double end = 0;
  double after_time = 0;
  std::int64_t after_id = 0;
  std::int64_t limit = 0;
  std::optional<std::string> alert_id;
};

// ErrorLogFilter: which stored errors the error log reads. The end is exclusive for
// evaluations and inclusive for deliveries; the target narrows delivery errors only.
struct ErrorLogFilter {
  std::optional<double> start_time;
  std::optional<double> end_time;
  std::optional<std::string> alert_id;
  std::optional<std::string> target_id;
  std::int64_t limit = 0;
  bool include_transient = false;
};

// TimeBucket: [start, end) in epoch seconds.
struct TimeBucket {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// HistoryStore: the reads of a project's history: its evaluations, its notifications with
// their deliveries, the errors both stored, and an alert's most severe evaluations over time.
// Rows of other projects are never answered.
class HistoryStore {
 public:
  virtual ~HistoryStore() = default;

  // The evaluations whose window overlaps (start, end): evaluation_end > start and
  // evaluation_start < end, ordered by evaluation_start then id, after (after_time, after_id),
  // read in one snapshot.
  virtual zv::Result<std::vector<AlertEvaluation>> list_evaluations(
      const zv::client::OmbrexScope& scope, const HistoryPageQuery& page) const = 0;

  // The evaluation with this uuid; the database's RecordNotFound when there is none.
  virtual zv::Result<AlertEvaluation> evaluation_by_uuid(const zv::client::OmbrexScope& scope,
                                                         std::string_view uuid) const = 0;

  // The notifications created in [start, end), newest first (then the highest id), before
  // (after_time, after_id), read in one snapshot.
  virtual zv::Result<std::vector<NotificationListItem>> list_notifications(
      const zv::client::OmbrexScope& scope, const HistoryPageQuery& page) const = 0;

  // The notification with this uuid and its delivery rows, in one snapshot;
  // alert_errors::NotFoundError "notification" when there is none.
  virtual zv::Result<NotificationWithDeliveries> notification_by_uuid(
      const zv::client::OmbrexScope& scope, std::string_view uuid) const = 0;

  // In one snapshot: the newest `limit` evaluation errors (by evaluated_at), then the newest
  // `limit` final errors of ended deliveries (by completed_at) and, with include_transient, the
  // newest `limit` last errors of pending ones (by last_tried_at), each source newest first.
  virtual zv::Result<std::vector<ErrorLogEntry>> error_log(const zv::client::OmbrexScope& scope,
                                                           const ErrorLogFilter& filter) const = 0;

  // For each bucket, in one snapshot, the evaluation of alert `alert_id` of the scope's
  // project whose evaluation_end lies in it with the most critical triggers, then critical
  // groups, warning triggers and warning groups (of equals, any one); none when no evaluation
  // ended in it. `buckets` are consecutive and in time order.
  virtual zv::Result<std::vector<std::optional<AlertEvaluation>>>
  most_important_evaluation_per_bucket(const zv::client::OmbrexScope& scope,
                                       const std::string& alert_id,
                                       std::span<const TimeBucket> buckets) const = 0;

  // In one snapshot: at most `limit` alerts of the scope's project with an id above
  // `after_id`, in id order, each with the outcome of its latest evaluation (the one with the
  // largest id) and, for each bucket, that of the evaluation most_important_evaluation_per_bucket
  // would pick. `buckets` are consecutive and in time order.
  virtual zv::Result<std::vector<AlertStatus>> alert_statuses(
      const zv::client::OmbrexScope& scope, std::string_view after_id, std::uint32_t limit,
      std::span<const TimeBucket> buckets) const = 0;
};

}  // namespace zanvil::alerts::store
