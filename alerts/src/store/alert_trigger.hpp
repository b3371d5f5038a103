/*
 * Maps one trigger row of `alert_triggers` to a struct whose column list and tie() list the same
 * seven fields in the same order.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

namespace zanvil::alerts::store {

// AlertTrigger: a row of `alert_triggers`: warning and critical thresholds on one aggregate
// of an alert's query, compared with "le" or "ge".
struct AlertTrigger {
  static constexpr std::string_view kTable = "alert_triggers";
  // Position i names the column bound to element i of tie(). Reordering either list without the
  // other shifts every value into the wrong column.
  static constexpr std::array<std::string_view, 7> kColumns{"id",
                                                            "alert_id",
                                                            "comparison_type",
                                                            "warning_threshold",
                                                            "critical_threshold",
                                                            "aggregation_column",
                                                            "aggregation_index"};

  std::string id;
  std::string alert_id;
  // Holds the text written by wire_name, which trigger_from_stored must parse back.
  std::string comparison_type;
  double warning_threshold = 0;
  double critical_threshold = 0;
  std::string aggregation_column;
  // Signed 64-bit to match the column, although trigger indexes are u32. trigger_from_stored
  // refuses values outside 0 to 4294967295.
  std::int64_t aggregation_index = 0;

  // Returns references, so the same tuple can be read to bind values or assigned to fill a row.
  static auto tie(auto& row) {
    return std::tie(row.id, row.alert_id, row.comparison_type, row.warning_threshold,
                    row.critical_threshold, row.aggregation_column, row.aggregation_index);
  }
  bool operator==(const AlertTrigger&) const = default;
};

}  // namespace zanvil::alerts::store
