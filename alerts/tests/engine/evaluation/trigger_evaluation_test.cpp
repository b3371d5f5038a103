/*
 * Tests trigger evaluation on an aggregation answer: how one value compares against a trigger's
 * two thresholds, how evaluate_alert_from_crdb finds each trigger's aggregate by column name and
 * index within every group, which groups it keeps as examples and how it totals all of them, and
 * how example groups are written as JSON. The helpers at the top build responses with a single
 * fold kind and one row per group, so each case varies only names, values and thresholds.
 */
#include "alerts/src/engine/evaluation/trigger_evaluation.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

using zv::crdb::AggregateData;
using zv::crdb::AggregateValue;
using zv::crdb::AggregationResponse;
using zv::crdb::ColumnDescription;
using zv::crdb::FoldKind;
using zv::crdb::GroupValue;
using zv::crdb::ScalarAggregateValue;

// NaN and infinity check that a value failing every comparison stays untriggered, and that
// non-finite values reach JSON as null.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Every column shares the same uint64 count description; only its name matters to trigger lookup.
ColumnDescription desc(std::string column) {
  return {.name = std::move(column), .format = "uint64", .type = "uint64", .op = "count"};
}

AggregateValue scalar(ScalarAggregateValue value) {
  return {FoldKind::Count, AggregateData(std::move(value))};
}

// Wraps a double as a Count aggregate, so the value converts to float without error.
AggregateValue number(double value) {
  return scalar(zv::crdb::FloatValue{value});
}

GroupValue group(std::string key, std::vector<AggregateValue> values) {
  return {.key = std::move(key), .aggregate_values = std::move(values), .rows = 1};
}

// The index picks among aggregates whose column name matches, not among all columns.
Trigger trigger(std::string column, std::uint32_t index, ComparisonOperator op, double warning,
                double critical) {
  return {.aggregation = {std::move(column), index},
          .comparison_operator = op,
          .warning_threshold = warning,
          .critical_threshold = critical};
}

Trigger ge(std::string column, double warning, double critical) {
  return trigger(std::move(column), 0, ComparisonOperator::Ge, warning, critical);
}

// Collects example keys in their returned order, so comparisons check ordering as well as
// membership.
std::vector<std::string> keys(const EvaluatedAlert& alert) {
  std::vector<std::string> out;
  for (const EvaluatedGroup& evaluated : alert.example_groups) {
    out.push_back(evaluated.key);
  }
  return out;
}

TEST(TriggerEvaluation, LevelComparesBothThresholdsIndependently) {
  constexpr auto Ge = ComparisonOperator::Ge;
  constexpr auto Le = ComparisonOperator::Le;
  constexpr auto U = TriggerLevel::Untriggered;
  constexpr auto W = TriggerLevel::Warning;
  constexpr auto C = TriggerLevel::Critical;
  // The critical threshold is tested before the warning one, so a value meeting both is Critical.
  // For example, under ge with warning 10 and critical 20, a value of 20 meets both and gives C,
  // while 19.9 meets only warning and gives W.
  const std::tuple<ComparisonOperator, double, double, double, TriggerLevel> cases[] = {
      // operator, warning, critical, value, level
      {Ge, 10, 20, 9, U},
      {Ge, 10, 20, 10, W},
      {Ge, 10, 20, 19.9, W},
      {Ge, 10, 20, 20, C},
      {Ge, 10, 20, 1e9, C},
      {Ge, 10, 20, inf, C},
      {Ge, 10, 20, -inf, U},
      {Ge, 10, 20, nan, U},
      {Le, 10, 5, 11, U},
      {Le, 10, 5, 10, W},
      {Le, 10, 5, 5, C},
      {Le, 10, 5, -1, C},
      {Le, 10, 5, nan, U},
      {Le, 10, 5, -inf, C},
      // A critical threshold below the warning one under "ge" wins first.
      {Ge, 20, 10, 15, C},
      {Ge, 20, 10, 5, U},
      {Le, 5, 10, 7, C},
      {Ge, nan, nan, 1, U},
  };
  // The streamed operator and numbers label a failing case, since every case shares one assertion.
  for (const auto& [op, warning, critical, value, level] : cases) {
    EXPECT_EQ(trigger_level(trigger("c", 0, op, warning, critical), value), level)
        << wire_name(op) << " w=" << warning << " c=" << critical << " v=" << value;
  }
}

TEST(TriggerEvaluation, EmptyAnswerGivesZeroTotalsWhateverTheTriggers) {
  const AggregationResponse response{.columns_desc = {desc("c")}};
  // The trigger names a column absent from the description, yet with no groups nothing is looked
  // up and the result equals a default EvaluatedAlert.
  const Trigger triggers[] = {ge("not.computed", 1, 2)};
  EXPECT_EQ(evaluate_alert_from_crdb(response, triggers).value(), EvaluatedAlert{});
}

TEST(TriggerEvaluation, FailsOnMissingAggregatesShortGroupsAndUnconvertibleValues) {
  const std::tuple<std::vector<ColumnDescription>, GroupValue, Trigger, std::string> cases[] = {
      {{desc("c")},
       group("k", {number(1)}),
       ge("x", 1, 2),
       R"(Aggregate AggregateIdentifier { column: "x", index: 0 } not found)"},
      {{desc("c")},
       group("k", {number(1)}),
       trigger("c", 1, ComparisonOperator::Le, 1, 2),
       R"(Aggregate AggregateIdentifier { column: "c", index: 1 } not found)"},
      {{desc("c"), desc("d")},
       group("k", {number(1)}),
       ge("d", 1, 2),
       "CRDB response was of an invalid form: CRDB query has less values than column "
       "descriptions"},
      {{desc("c")},
       group("k", {scalar(zv::crdb::StringValue{"s"})}),
       ge("c", 1, 2),
       "invalid form: String ScalarAggregateValue cannot be converted to float"},
      {{desc("c")},
       group("k", {{FoldKind::First, zv::crdb::ZeroOrOne{}}}),
       ge("c", 1, 2),
       "invalid form: conversion to ScalarAggregateValue not available for First(Zero)"},
  };
  // Each response puts a group that evaluates cleanly before the failing one, and pairs a valid
  // trigger with the bad one. The whole evaluation must still fail with exactly the given message.
  for (const auto& [columns_desc, failing, bad_trigger, message] : cases) {
    const AggregationResponse response{
        .columns_desc = columns_desc,
        .values = {group("fine", std::vector<AggregateValue>(columns_desc.size(), number(0))),
                   failing}};
    const Trigger triggers[] = {ge("c", 1, 2), bad_trigger};
    const auto evaluated = evaluate_alert_from_crdb(response, triggers);
    ASSERT_FALSE(evaluated) << message;
    EXPECT_EQ(evaluated.error().message(), message);
  }
}

TEST(TriggerEvaluation, IndexCountsTheAggregatesOfTheSameColumn) {
  const AggregationResponse response{
      .columns_desc = {desc("c"), desc("other"), desc("c"), desc("c")},
      .values = {group("k", {number(1), number(2), number(3), number(4)})}};
  const Trigger triggers[] = {
      trigger("c", 1, ComparisonOperator::Ge, 0, 10),
      trigger("c", 2, ComparisonOperator::Ge, 0, 10),
      trigger("other", 0, ComparisonOperator::Ge, 0, 10),
  };
  const auto evaluated = evaluate_alert_from_crdb(response, triggers).value();
  ASSERT_EQ(evaluated.example_groups.size(), 1u);
  const auto& results = evaluated.example_groups[0].triggers;
  ASSERT_EQ(results.size(), 3u);
  // A value of 3 lies between warning 0 and critical 10 under ge, hence Warning.
  EXPECT_EQ(results[0], (EvaluatedTrigger{triggers[0], 3, TriggerLevel::Warning}));
  EXPECT_EQ(results[1].value, 4);
  EXPECT_EQ(results[2].value, 2);
}

TEST(TriggerEvaluation, ExamplesAreTheMostTriggeredGroupsAndTotalsCoverAll) {
  // Critical at 20, warning at 10, on two columns.
  const auto g = [](std::string key, double c, double d) {
    return group(std::move(key), {number(c), number(d)});
  };
  const AggregationResponse response{
      .columns_desc = {desc("c"), desc("d")},
      .values = {g("f", 5, 5), g("e", 15, 5), g("d", 15, 15), g("c", 5, 25), g("b", 15, 25),
                 g("a", 25, 25), g("0", 25, 5)}};
  // Both triggers use warning 10 and critical 20.
  const Trigger triggers[] = {ge("c", 10, 20), ge("d", 10, 20)};
  const auto evaluated = evaluate_alert_from_crdb(response, triggers).value();
  // The expected order ranks groups by critical triggers, then warning triggers, then key. Group a
  // has two critical; b has one critical and one warning; 0 and c have one critical each, with 0
  // first by key; d then follows with two warnings. Groups e and f rank lower and are left out, so
  // five of the seven groups are examples.
  EXPECT_EQ(keys(evaluated), (std::vector<std::string>{"a", "b", "0", "c", "d"}));
  // Group counts are not exclusive: b has one trigger of each level and counts in both
  // warning_groups (e, d, b) and critical_groups (a, b, 0, c). Trigger counts add each level
  // across all seven groups, giving 4 warning and 5 critical.
  EXPECT_EQ(evaluated.totals, (Totals{.groups = 7,
                                      .warning_groups = 3,
                                      .critical_groups = 4,
                                      .warning_triggers = 4,
                                      .critical_triggers = 5}));
  EXPECT_EQ(evaluated.example_groups[1],
            (EvaluatedGroup{"b",
                            {{triggers[0], 15, TriggerLevel::Warning},
                             {triggers[1], 25, TriggerLevel::Critical}}}));
  // group_totals counts one group's triggers alone and leaves groups at zero.
  EXPECT_EQ(group_totals(evaluated.example_groups[1]), (Totals{.warning_groups = 1,
                                                               .critical_groups = 1,
                                                               .warning_triggers = 1,
                                                               .critical_triggers = 1}));
}

TEST(TriggerEvaluation, WithoutTriggersEveryGroupIsUntriggeredAndKeysOrderTheExamples) {
  AggregationResponse response{.columns_desc = {desc("c")}};
  // Keys are compared bytewise. Uppercase B comes before lowercase letters, while the escaped key,
  // whose first byte is above any ASCII character, sorts last after g, so neither g nor the
  // escaped key is among the five examples.
  for (const char* key : {"g", "b", "f", "\xc3\xa9", "a", "c", "B"}) {
    response.values.push_back(group(key, {number(1)}));
  }
  // An empty trigger list gives each group an empty trigger list, and only the groups total moves.
  const auto evaluated = evaluate_alert_from_crdb(response, {}).value();
  EXPECT_EQ(keys(evaluated), (std::vector<std::string>{"B", "a", "b", "c", "f"}));
  EXPECT_EQ(evaluated.totals, Totals{.groups = 7});
  for (const EvaluatedGroup& example : evaluated.example_groups) {
    EXPECT_TRUE(example.triggers.empty());
  }
}

TEST(TriggerEvaluation, ExampleGroupsJsonWritesNonFiniteValuesAsNull) {
  const Trigger t = trigger("c", 1, ComparisonOperator::Le, 2, 0.5);
  const EvaluatedGroup groups[] = {
      {"crash", {{t, 0.25, TriggerLevel::Critical}, {t, nan, TriggerLevel::Untriggered}}},
      {"hang", {{t, inf, TriggerLevel::Untriggered}, {t, 2, TriggerLevel::Warning}}},
  };
  // Thresholds are written with a decimal point even when whole, and the operator by its wire
  // name.
  const std::string trigger_json =
      R"({"aggregation":{"column":"c","index":1},"comparison_operator":"le",)"
      R"("warning_threshold":2.0,"critical_threshold":0.5})";
  // Both NaN and infinity become null while finite values stay numbers; levels appear by their
  // capitalised names.
  EXPECT_EQ(example_groups_json(groups),
            R"([{"key":"crash","triggers":[{"trigger":)" + trigger_json +
                R"(,"value":0.25,"level":"Critical"},{"trigger":)" + trigger_json +
                R"(,"value":null,"level":"Untriggered"}]},{"key":"hang","triggers":[{"trigger":)" +
                trigger_json + R"(,"value":null,"level":"Untriggered"},{"trigger":)" +
                trigger_json + R"(,"value":2.0,"level":"Warning"}]}])");
  // No groups give an empty JSON array.
  EXPECT_EQ(example_groups_json({}), "[]");
}

}  // namespace
}  // namespace zanvil::alerts
