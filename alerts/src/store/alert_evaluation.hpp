/*
 * Declares the two record shapes of the alert_evaluations table: the insert shape, which lacks id
 * and uuid, and the full row as read back. Each pairs the table name and a column list with a
 * `tie` that returns references to the fields in the order of kColumns. Adding a column therefore
 * means changing the array size, the list, the field and `tie` together. The defaulted comparison
 * compares every field.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace zanvil::alerts::store {

// NewAlertEvaluation: an evaluation as the evaluation loop records it; the database assigns
// the id and the store a new uuid.
struct NewAlertEvaluation {
  // Both shapes name the same table, so inserts and reads target one table.
  static constexpr std::string_view kTable = "alert_evaluations";
  // Eleven columns: the full row's list without id and uuid, which are left to the database and
  // the store on insert.
  static constexpr std::array<std::string_view, 11> kColumns{"alert_id",
                                                             "evaluated_at",
                                                             "evaluation_start",
                                                             "evaluation_end",
                                                             "query",
                                                             "example_groups",
                                                             "error",
                                                             "warning_trigger_count",
                                                             "critical_trigger_count",
                                                             "warning_group_count",
                                                             "critical_group_count"};

  std::string alert_id;
  double evaluated_at = 0;
  double evaluation_start = 0;
  double evaluation_end = 0;
  std::optional<std::string> query;  // absent when no query could be built
  std::string example_groups;        // JSON array of at most five groups
  std::optional<std::string> error;  // absent on success
  std::int64_t warning_trigger_count = 0;
  std::int64_t critical_trigger_count = 0;
  std::int64_t warning_group_count = 0;
  std::int64_t critical_group_count = 0;

  // Generic over const and non-const rows, so one function serves both reading fields out and
  // writing them in.
  static auto tie(auto& row) {
    return std::tie(row.alert_id, row.evaluated_at, row.evaluation_start, row.evaluation_end,
                    row.query, row.example_groups, row.error, row.warning_trigger_count,
                    row.critical_trigger_count, row.warning_group_count, row.critical_group_count);
  }
  // Defaulted equality compares every field, the optionals included, in declaration order.
  bool operator==(const NewAlertEvaluation&) const = default;
};

// AlertEvaluation: a row of `alert_evaluations`, one evaluation attempt of an alert. `id`
// orders rows and is never reused; `uuid` is the public identifier that notifications use.
struct AlertEvaluation {
  static constexpr std::string_view kTable = "alert_evaluations";
  // Thirteen columns: id and uuid first, then the insert shape's columns in the same order.
  static constexpr std::array<std::string_view, 13> kColumns{"id",
                                                             "uuid",
                                                             "alert_id",
                                                             "evaluated_at",
                                                             "evaluation_start",
                                                             "evaluation_end",
                                                             "query",
                                                             "example_groups",
                                                             "error",
                                                             "warning_trigger_count",
                                                             "critical_trigger_count",
                                                             "warning_group_count",
                                                             "critical_group_count"};

  std::int64_t id = 0;
  std::string uuid;
  std::string alert_id;
  double evaluated_at = 0;
  double evaluation_start = 0;
  double evaluation_end = 0;
  std::optional<std::string> query;
  std::string example_groups;
  std::optional<std::string> error;
  std::int64_t warning_trigger_count = 0;
  std::int64_t critical_trigger_count = 0;
  std::int64_t warning_group_count = 0;
  std::int64_t critical_group_count = 0;

  // Follows the order of kColumns, so the two leading references are the fields that
  // NewAlertEvaluation lacks.
  static auto tie(auto& row) {
    return std::tie(row.id, row.uuid, row.alert_id, row.evaluated_at, row.evaluation_start,
                    row.evaluation_end, row.query, row.example_groups, row.error,
                    row.warning_trigger_count, row.critical_trigger_count, row.warning_group_count,
                    row.critical_group_count);
  }
  bool operator==(const AlertEvaluation&) const = default;
};

}  // namespace zanvil::alerts::store
