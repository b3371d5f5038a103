/*
 * Tests QueryEvaluator on a fixed six-record crash table, using helpers from test_tables.
 * run_query parses and evaluates a request, total_rows and rows_by_key summarize the response, and
 * refusal returns the error message. The tests cover every filter operator on text, integer and
 * time columns, how group keys are formed and ordered, quantized virtual columns, the result shape
 * of every fold kind including groups without values, default binning, empty selections, and
 * refused requests.
 */
#include "tools/fake_ombrexd/src/query_evaluator.hpp"

#include <string>
#include <vector>

#include "tools/fake_ombrexd/tests/test_tables.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::fake_ombrexd {
namespace {

using crdb::AggregateValue;
using crdb::FoldKind;
using crdb::ScalarAggregateValue;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using testing::rows_by_key;
using testing::run_query;
using testing::table_of;
using testing::total_rows;

// Six records: three crashes, two hangs, one out-of-memory; record 4 has no host and no memory
// figure, record 5 no version, record 6 an application name holding the key separator.
CrashTable known_table() {
  // The fields are the receive time, error type, application, version, fingerprint, host and
  // memory figure. An empty host or version counts as unset.
  return table_of({
      {100, "crash", "app-a", "1.0", "fp1", "h1", 10},
      {101, "crash", "app-b", "1.0", "fp1", "h2", 20},
      {102, "hang", "app-a", "2.0", "fp2", "h1", 30},
      {103, "crash", "app-a", "2.0", "fp3", "", std::nullopt},
      {104, "oom", "app-b", "", "fp4", "h3", 1000},
      {105, "hang", "app-a|x", "1.0", "fp2", "h1", 50},
  });
}

// The filter is wrapped with a count fold on error.type, so the rows answered equal the rows
// selected.
std::string count_query(std::string_view filter) {
  return fmt::format(R"({{"filter":[{}],"fold":{{"error.type":[["count"]]}}}})", filter);
}

TEST(QueryEvaluator, EveryFilterOperatorSelectsTheExpectedRows) {
  struct Case {
    std::string filter;
    std::uint64_t rows;
  };
  // The text operators compare as text: a number never equals a text value, at-least "1.5" picks
  // the two 2.0 versions, and less-than "2.0" picks the three 1.0 versions but not the unset one.
  // On the integer column, equal accepts "20" as text, and not-equal 20 also counts the unset
  // figure while the ordering comparisons never do. Regular expressions and contains match the
  // decimal form, so ^[0-9]{2}$ picks 10, 20, 30 and 50, and "00" picks only 1000. The time bounds
  // accept numeric text: at-least "101" picks 101 to 105.
  const std::vector<Case> cases = {
      // text columns
      {R"({"error.type":[["equal","crash"]]})", 3},
      {R"({"error.type":[["not-equal","crash"]]})", 3},
      {R"({"error.type":[["equal",5]]})", 0},
      {R"({"hostname":[["is-set",""]]})", 5},
      {R"({"hostname":[["is-not-set",""]]})", 1},
      {R"({"application":[["regular-expression","^app-a"]]})", 4},
      {R"({"application":[["inverse-regular-expression","^app-a"]]})", 2},
      {R"({"version":[["contains","2."]]})", 2},
      {R"({"version":[["not-contains","2."]]})", 4},  // the unset version is not "containing"
      {R"({"version":[["at-least","1.5"]]})", 2},
      {R"({"version":[["less-than","2.0"]]})", 3},
      // integer columns
      {R"({"memory.used":[["equal",20]]})", 1},
      {R"({"memory.used":[["equal","20"]]})", 1},
      {R"({"memory.used":[["not-equal",20]]})", 5},
      {R"({"memory.used":[["at-least",30]]})", 3},
      {R"({"memory.used":[["greater-than",30]]})", 2},
      {R"({"memory.used":[["at-most",30]]})", 3},
      {R"({"memory.used":[["less-than",30]]})", 2},
      {R"({"memory.used":[["is-set",0]]})", 5},
      {R"({"memory.used":[["is-not-set",0]]})", 1},
      {R"({"memory.used":[["regular-expression","^[0-9]{2}$"]]})", 4},
      {R"({"memory.used":[["inverse-regular-expression","^[0-9]{2}$"]]})", 2},
      {R"({"memory.used":[["contains","00"]]})", 1},
      {R"({"memory.used":[["not-contains","00"]]})", 5},
      // the time window
      {R"({"timestamp.received":[["at-least",101],["less-than",104]]})", 3},
      {R"({"timestamp.received":[["greater-than",101],["at-most",104]]})", 3},
      {R"({"timestamp.received":[["equal",103]]})", 1},
      {R"({"timestamp.received":[["at-least","101"]]})", 5},
      {R"({"timestamp.received":[["not-equal",103]]})", 5},
      {R"({"timestamp.received":[["greater-than",18446744073709551615]]})", 0},
      {R"({"timestamp.received":[["at-least",200]]})", 0},
      // several conditions and groups must all hold
      {R"({"error.type":[["equal","crash"]],"memory.used":[["at-least",15]]})", 1},
      {R"({"error.type":[["equal","crash"]]},{"application":[["equal","app-a"]]})", 2},
      {R"({"timestamp.received":[["at-least",102]]},{"timestamp.received":[["less-than",104]]})",
       2},
  };
  const CrashTable table = known_table();
  for (const Case& c : cases) {
    const auto response = run_query(table, count_query(c.filter));
    EXPECT_EQ(total_rows(response), c.rows) << c.filter;
    // The initial cardinality counts the same selected rows.
    EXPECT_EQ(response.cardinalities.initial.rows, c.rows) << c.filter;
  }
}

TEST(QueryEvaluator, GroupKeysJoinTheFactorValuesInGroupOrder) {
  const CrashTable table = known_table();
  // Without groups, all rows fall under the single key "*".
  EXPECT_THAT(rows_by_key(run_query(table, R"({"fold":{"error.type":[["count"]]}})")),
              ElementsAre(Pair("*", 6)));
  EXPECT_THAT(rows_by_key(run_query(table, R"({"group":["error.type"]})")),
              ElementsAre(Pair("crash", 3), Pair("hang", 2), Pair("oom", 1)));
  // Factor values are joined with "|", and a "|" inside a value is escaped with a backslash, so
  // app-a|x becomes app-a\|x.
  EXPECT_THAT(rows_by_key(run_query(table, R"({"group":["error.type","application"]})")),
              ElementsAre(Pair("crash|app-a", 2), Pair("crash|app-b", 1), Pair("hang|app-a", 1),
                          Pair("hang|app-a\\|x", 1), Pair("oom|app-b", 1)));
  // The record without a host groups under the empty key.
  EXPECT_THAT(rows_by_key(run_query(table, R"({"group":["hostname"]})")),
              ElementsAre(Pair("", 1), Pair("h1", 3), Pair("h2", 1), Pair("h3", 1)));
  // Integer keys are decimal text and listed in text order, so 1000 comes before 30.
  EXPECT_THAT(rows_by_key(run_query(table, R"({"group":["memory.used"],
      "filter":[{"memory.used":[["at-least",30]]}]})")),
              ElementsAre(Pair("1000", 1), Pair("30", 1), Pair("50", 1)));
}

// Groups come most rows first, so app-a|crash with two rows leads. factors_desc follows the order
// of the request's group list.
TEST(QueryEvaluator, GroupsComeMostRowsFirstWithDescribedFactors) {
  const auto response = run_query(known_table(), R"({"group":["application","error.type"]})");
  ASSERT_EQ(response.values.size(), 5u);
  EXPECT_EQ(response.values[0].key, "app-a|crash");
  EXPECT_EQ(response.values[0].rows, 2u);
  ASSERT_EQ(response.factors_desc.size(), 2u);
  EXPECT_EQ(response.factors_desc[0].name, "application");
  EXPECT_EQ(response.factors_desc[1].name, "error.type");
  EXPECT_EQ(response.cardinalities.initial.groups, 5u);
  EXPECT_EQ(response.metadata.tx, 1u);
}

TEST(QueryEvaluator, VirtualColumnsQuantizeAnIntegerColumn) {
  const CrashTable table = known_table();
  // Size 2 with offset 1 maps each time down to 1 plus a multiple of 2: 100 goes to 99, 101 and
  // 102 to 101, 103 and 104 to 103, and 105 to 105.
  EXPECT_THAT(rows_by_key(run_query(table, R"({"group":["minute"],"virtual_columns":[
      {"name":"minute","type":"uint64","quantize_uint":{"backing_column":"timestamp.received",
       "size":2,"offset":1}}]})")),
              ElementsAre(Pair("101", 2), Pair("103", 2), Pair("105", 1), Pair("99", 1)));
  EXPECT_EQ(total_rows(run_query(table, R"({"fold":{"bucket":[["count"]]},
      "filter":[{"bucket":[["equal",0]]}],
      "virtual_columns":[{"name":"bucket","type":"uint64","quantize_uint":{
       "backing_column":"memory.used","size":100,"offset":0}}]})")),
            4u);  // 10, 20, 30 and 50 fall in the first bucket; the unset figure in none
}

TEST(QueryEvaluator, EveryFoldKindAnswersInItsShape) {
  const auto response = run_query(known_table(), R"({"group":["error.type"],"fold":{
      "memory.used":[["count"],["sum"],["mean"],["min"],["max"],["range"],["bin",10,0]],
      "hostname":[["head"],["tail"],["first"],["last"]],
      "application":[["unique"],["histogram"],["min"],["max"]],
      "fingerprint":[["distribution",1]],
      "timestamp.received":[["object"]]}})");
  ASSERT_EQ(response.values.size(), 3u);
  // columns_desc is ordered by column name, and each column's folds keep their request order. That
  // makes 4 application, 1 fingerprint, 4 hostname, 7 memory and 1 time fold, 17 in all.
  ASSERT_EQ(response.columns_desc.size(), 17u);
  std::vector<std::string> ops;
  for (const auto& column : response.columns_desc) {
    ops.push_back(column.name + ":" + column.op.value_or("?"));
  }
  EXPECT_THAT(
      ops, ElementsAre("application:unique", "application:histogram", "application:min",
                       "application:max", "fingerprint:distribution", "hostname:head",
                       "hostname:tail", "hostname:first", "hostname:last", "memory.used:count",
                       "memory.used:sum", "memory.used:mean", "memory.used:min", "memory.used:max",
                       "memory.used:range", "memory.used:bin", "timestamp.received:object"));

  const auto& crash = response.values[0];  // records 1, 2 and 4
  ASSERT_EQ(crash.key, "crash");
  const auto scalar = [](auto value) { return ScalarAggregateValue(value); };
  const auto text = [&](const char* value) { return scalar(crdb::StringValue{value}); };
  const auto number = [&](std::uint64_t value) { return scalar(crdb::IntegerValue{value}); };
  // min comes as a list and max as a single value. distribution 1 reports the 2 distinct
  // fingerprints but lists only the top one, fp1 with 2 rows. head and tail take the group's first
  // and last record even when its host is unset, while first and last skip unset hosts and so give
  // h1 and h2. The bin fold gives bins 10 to 20 and 20 to 30 with one row each.
  EXPECT_THAT(
      crash.aggregate_values,
      ElementsAre(
          AggregateValue{FoldKind::Unique, number(2)},
          AggregateValue{FoldKind::Histogram,
                         crdb::HistogramAggregateValue{{{"app-a", 2}, {"app-b", 1}}}},
          AggregateValue{FoldKind::Min, std::vector{text("app-a")}},
          AggregateValue{FoldKind::Max, text("app-b")},
          AggregateValue{FoldKind::Distribution, crdb::DistributionAggregateValue{2, {{"fp1", 2}}}},
          AggregateValue{FoldKind::Head, crdb::ZeroOrOne{text("h1")}},
          AggregateValue{FoldKind::Tail, crdb::ZeroOrOne{}},  // record 4 has no host
          AggregateValue{FoldKind::First, crdb::ZeroOrOne{text("h1")}},
          AggregateValue{FoldKind::Last, crdb::ZeroOrOne{text("h2")}},
          AggregateValue{FoldKind::Count, number(2)},  // record 4 has no memory figure
          AggregateValue{FoldKind::Sum, number(30)},
          AggregateValue{FoldKind::Mean, scalar(crdb::FloatValue{15.0})},
          AggregateValue{FoldKind::Min, std::vector{number(10)}},
          AggregateValue{FoldKind::Max, number(20)},
          AggregateValue{FoldKind::Range, crdb::RangeAggregateValue{10, 20}},
          AggregateValue{FoldKind::Bin, crdb::BinAggregateValue{{{10, 20, 1}, {20, 30, 1}}}},
          AggregateValue{FoldKind::Object, number(1)}));
  const auto& hang = response.values[1];  // records 3 and 6
  EXPECT_EQ(hang.aggregate_values[16], (AggregateValue{FoldKind::Object, number(3)}));
  // The hang mean is (30 + 50) / 2.
  EXPECT_EQ(hang.aggregate_values[11],
            (AggregateValue{FoldKind::Mean, scalar(crdb::FloatValue{40.0})}));
}

TEST(QueryEvaluator, AGroupWithoutValuesOfAColumnStillAnswersEveryShape) {
  // The group of the record without a host also has no memory figure.
  const auto response = run_query(known_table(), R"({"group":["hostname"],
      "filter":[{"hostname":[["is-not-set",""]]}],
      "fold":{"memory.used":[["count"],["mean"],["min"],["max"],["range"],["first"],["bin"]]}})");
  ASSERT_EQ(response.values.size(), 1u);
  const auto zero = crdb::ScalarAggregateValue(crdb::IntegerValue{0});
  // With no values, count, max and range give zeros, mean gives 0.0, and min, first and bin give
  // empty results.
  EXPECT_THAT(response.values[0].aggregate_values,
              ElementsAre(AggregateValue{FoldKind::Count, zero},
                          AggregateValue{FoldKind::Mean, ScalarAggregateValue(crdb::FloatValue{0})},
                          AggregateValue{FoldKind::Min, std::vector<ScalarAggregateValue>{}},
                          AggregateValue{FoldKind::Max, zero},
                          AggregateValue{FoldKind::Range, crdb::RangeAggregateValue{0, 0}},
                          AggregateValue{FoldKind::First, crdb::ZeroOrOne{}},
                          AggregateValue{FoldKind::Bin, crdb::BinAggregateValue{}}));
}

TEST(QueryEvaluator, BinsWithoutParametersSpreadTheSelectionOverSixteenBins) {
  // Times 100 to 105 spread over the default bins give one-wide bins whose counts add up to all
  // six rows.
  const auto response = run_query(known_table(), R"({"fold":{"timestamp.received":[["bin"]]}})");
  ASSERT_EQ(response.values.size(), 1u);
  const auto& bins = std::get<crdb::BinAggregateValue>(response.values[0].aggregate_values[0].data);
  std::uint64_t counted = 0;
  for (const crdb::Bin& bin : bins.bins) {
    EXPECT_EQ(bin.end - bin.start, 1u);
    counted += bin.count;
  }
  EXPECT_EQ(counted, 6u);
  // Two bins over 101 to 104 split it as 101 to 103 with two rows and 103 to 104 with one, leaving
  // 100, 104 and 105 outside.
  const auto limited =
      run_query(known_table(), R"({"fold":{"timestamp.received":[["bin",2,101,104]]}})");
  EXPECT_EQ(limited.values[0].aggregate_values[0].data,
            crdb::AggregateData(crdb::BinAggregateValue{{{101, 103, 2}, {103, 104, 1}}}));
}

// An empty selection answers no groups and zero cardinality, whether or not the request groups.
TEST(QueryEvaluator, ASelectionWithoutRowsHasNoGroups) {
  for (const char* request :
       {R"({"filter":[{"error.type":[["equal","none"]]}],"fold":{"memory.used":[["max"]]}})",
        R"({"filter":[{"timestamp.received":[["at-least",500]]}],"group":["error.type"]})"}) {
    const auto response = run_query(known_table(), request);
    EXPECT_TRUE(response.values.empty()) << request;
    EXPECT_EQ(response.cardinalities.initial, (crdb::CardinalityStats{0, 0})) << request;
  }
}

TEST(QueryEvaluator, RefusesWhatItCannotEvaluate) {
  struct Case {
    std::string request;
    std::string message;
  };
  // A virtual column may not reuse an existing column's name, must be backed by a stored unsigned
  // integer column, and may not have a bucket size of zero.
  const std::vector<Case> cases = {
      {R"({"group":["nope"]})", "unknown column 'nope'"},
      {R"({"fold":{"nope":[["count"]]}})", "unknown column 'nope'"},
      {R"({"filter":[{"nope":[["equal","x"]]}]})", "unknown column 'nope'"},
      {R"({"fold":{"error.type":[["sum"]]}})", "fold 'sum' needs an integer column"},
      {R"({"fold":{"application":[["bin",10]]}})", "fold 'bin' needs an integer column"},
      {R"({"filter":[{"error.type":[["regular-expression","("]]}]})", "invalid regular expression"},
      {R"({"filter":[{"memory.used":[["at-least","much"]]}]})", "is not an unsigned integer"},
      {R"({"filter":[{"timestamp.received":[["less-than","soon"]]}]})",
       "is not an unsigned integer"},
      {R"({"select":["error.type"]})", "only aggregation queries"},
      {R"({"virtual_columns":[{"name":"hostname","type":"uint64","quantize_uint":{
          "backing_column":"memory.used","size":1,"offset":0}}]})",
       "has the name of another column"},
      {R"({"virtual_columns":[{"name":"v","type":"uint64","quantize_uint":{
          "backing_column":"error.type","size":1,"offset":0}}]})",
       "needs a stored unsigned integer column"},
      {R"({"virtual_columns":[{"name":"v","type":"uint64","quantize_uint":{
          "backing_column":"memory.used","size":0,"offset":0}}]})",
       "bucket size of 0"},
  };
  const CrashTable table = known_table();
  for (const Case& c : cases) {
    // Only a substring of the refusal message is checked, so the cases do not depend on its full
    // wording.
    EXPECT_THAT(testing::refusal(table, c.request), HasSubstr(c.message)) << c.request;
  }
}

}  // namespace
}  // namespace zv::fake_ombrexd
