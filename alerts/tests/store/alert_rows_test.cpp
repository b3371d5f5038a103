/*
 * Checks the conversion between a `Trigger` and its stored `AlertTrigger` row: `trigger_row` gives
 * each row a new id and the operator's wire name, `trigger_from_stored` turns the row back into
 * the same trigger, and rows this program would not write come back as an `InvalidFormatError`
 * with a fixed message.
 */
#include "alerts/src/store/alert_rows.hpp"

#include <string>
#include <utility>

#include "alerts/src/alert_errors.hpp"

#include <gtest/gtest.h>

namespace zanvil::alerts::store {
namespace {

TEST(AlertRowsTest, TriggersGoToRowsWithNewIdsAndComeBackUnchanged) {
  // Index 4294967295 is the largest that converts back; the case at 4294967296 is out of range.
  const Trigger triggers[] = {
      {{"fingerprint", 0}, ComparisonOperator::Ge, 10, 20},
      {{"memory.used", 4294967295u}, ComparisonOperator::Le, 0.5, 0.25},
  };
  for (const Trigger& trigger : triggers) {
    const AlertTrigger row = trigger_row("a-1", trigger);
    const AlertTrigger again = trigger_row("a-1", trigger);
    // Two rows built from the same trigger get different ids, so each call creates a new id.
    EXPECT_NE(row.id, again.id);
    EXPECT_EQ(row.alert_id, "a-1");
    EXPECT_EQ(row.comparison_type, wire_name(trigger.comparison_operator));
    auto back = trigger_from_stored(row);
    ASSERT_TRUE(back.has_value()) << back.error().debug();
    EXPECT_EQ(*back, trigger);
  }
}

TEST(AlertRowsTest, StoredTriggersThatThisProgramCannotWriteAreInvalidFormat) {
  const AlertTrigger valid{"t-1", "a-1", "le", 1.5, 0.5, "memory.used", 4294967295};
  auto converted = trigger_from_stored(valid);
  ASSERT_TRUE(converted.has_value()) << converted.error().debug();
  EXPECT_EQ(*converted, (Trigger{{"memory.used", 4294967295u}, ComparisonOperator::Le, 1.5, 0.5}));

  const std::pair<AlertTrigger, std::string> cases[] = {
      {{"t-2", "a-1", "le", 1, 2, "c", -1},
       "Database error: aggregation_index on AlertTrigger t-2 is negative"},
      {{"t-3", "a-1", "eq", 1, 2, "c", -1},  // the index is checked first
       "Database error: aggregation_index on AlertTrigger t-3 is negative"},
      {{"t-4", "a-1", "eq", 1, 2, "c", 0},
       "comparison_type on AlertTrigger t-4 has value eq which is an unrecognized comparison "
       "operator"},
      {{"t-5", "a-1", "ge", 1, 2, "c", 4294967296},
       "Database error: aggregation_index on AlertTrigger t-5 is out of range"},
  };
  // The wrapped error's `what` holds the exact text, and `message()` adds "invalid format for " in
  // front of it.
  for (const auto& [row, text] : cases) {
    auto refused = trigger_from_stored(row);
    ASSERT_FALSE(refused.has_value()) << row.id;
    const auto* invalid = refused.error().find<alert_errors::InvalidFormatError>();
    ASSERT_NE(invalid, nullptr) << row.id;
    EXPECT_EQ(invalid->what, text);
    EXPECT_EQ(refused.error().message(), "invalid format for " + text);
  }
}

}  // namespace
}  // namespace zanvil::alerts::store
