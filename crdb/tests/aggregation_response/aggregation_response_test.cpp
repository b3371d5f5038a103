/*
 * Tests `AggregationResponse::from_str` on whole answer documents built by the fmt helpers below.
 * It covers a full parse, the shape each aggregate type takes, the error chains for malformed
 * groups, the order in which cardinalities and factors are checked, repeated keys, and documents
 * of the wrong shape, whose errors carry a path.
 */
#include "crdb/src/aggregation_response/aggregation_response.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crdb/src/errors.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zv::crdb {
namespace {

// A complete `cardinalities` member without a leading comma; `answer` adds the comma when it
// inserts it.
constexpr std::string_view cardinalities =
    R"("cardinalities":{"initial":{"rows":10,"groups":2},"having":{"rows":10,"groups":2},)"
    R"("pagination":{"rows":10,"groups":1}})";

// A description of column `name` computed by aggregate `op`.
std::string desc(std::string_view name, std::string_view op) {
  // Doubled braces are fmt escapes for literal JSON braces.
  return fmt::format(R"({{"name":"{}","format":"uint64","type":"uint64","op":"{}"}})", name, op);
}

// An answer document with the given column descriptions, group values and extra members.
std::string answer(std::string_view columns_desc, std::string_view values,
                   std::string_view extra = cardinalities) {
  // The metadata tx is 77 and `columns` is empty. The comma before `extra` is written only when
  // `extra` is non-empty, so passing "" leaves out `cardinalities` entirely.
  return fmt::format(
      R"({{"_":{{"tx":77}},"response":{{"version":"1.0","encoding":"rle","columns":[],)"
      R"("columns_desc":[{}],"values":[{}]{}{}}}}})",
      columns_desc, values, extra.empty() ? "" : ",", extra);
}

// The error chain of parsing `text`, outermost first, or "ok".
std::vector<std::string> chain(const std::string& text) {
  auto response = AggregationResponse::from_str(text);
  // On failure the chain lists the outermost context first and the innermost cause last.
  return response ? std::vector<std::string>{"ok"} : response.error().chain();
}

using Chain = std::vector<std::string>;

TEST(AggregationResponse, ReadsTheWholeDocument) {
  // The document adds an unknown top-level key, a trailing "ignored" element after a group's rows,
  // pagination and factors_desc, so that the test shows unknown or extra parts are accepted.
  const std::string text = fmt::format(
      R"({{"_":{{"tx":77}},"extra":1,"response":{{"version":"1.0","encoding":"rle",)"
      R"("columns":[["count","uint64"]],"columns_desc":[{},{}],)"
      R"("pagination":{{"limit":10,"offset":0}},"values":[["crash",[[5],[2.5]],10,"ignored"]],)"
      R"("factors_desc":[{{"name":"error.type","format":"str","type":"dictionary"}}],{}}}}})",
      desc("count", "count"), desc("mem", "mean"), cardinalities);
  const auto response = AggregationResponse::from_str(text);
  ASSERT_TRUE(response) << response.error().debug();
  // Each aggregate value takes the kind of its description's op, by position: [5] under "count" is
  // an integer, and [2.5] under "mean" is a float.
  const AggregationResponse expected{
      .factors_desc = {{.name = "error.type", .format = "str", .type = "dictionary"}},
      .columns_desc = {{"count", "uint64", "uint64", "count"}, {"mem", "uint64", "uint64", "mean"}},
      .values = {{.key = "crash",
                  .aggregate_values = {{FoldKind::Count, ScalarAggregateValue(IntegerValue{5})},
                                       {FoldKind::Mean, ScalarAggregateValue(FloatValue{2.5})}},
                  .rows = 10}},
      .metadata = {.tx = 77},
      .cardinalities = {.initial = {10, 2}, .having = {10, 2}, .pagination = {10, 1}},
  };
  EXPECT_EQ(*response, expected);
}

TEST(AggregationResponse, AcceptsEmptyAnswersAndMissingOptionalParts) {
  // An answer with no descriptions and no groups is valid.
  const auto empty = AggregationResponse::from_str(answer("", ""));
  ASSERT_TRUE(empty) << empty.error().debug();
  EXPECT_TRUE(empty->values.empty());
  EXPECT_TRUE(empty->factors_desc.empty());
  // Fewer values than descriptions is for the trigger evaluation to judge.
  const auto fewer = AggregationResponse::from_str(
      answer(desc("a", "count") + "," + desc("b", "count"), R"(["k",[],1])"));
  ASSERT_TRUE(fewer) << fewer.error().debug();
  // The group's aggregates list was `[]`, so no values are read, even though two descriptions
  // exist.
  EXPECT_TRUE(fewer->values.at(0).aggregate_values.empty());
}

TEST(AggregationResponse, ReadsEachAggregateTypeInItsShape) {
  const auto scalar = [](ScalarAggregateValue value) { return AggregateData(std::move(value)); };
  // Each case pairs an op with its inner value text. The loop wraps that text as group
  // `["k",[value],1]` under one description of column "c".
  const std::pair<std::pair<std::string_view, std::string_view>, AggregateValue> cases[] = {
      {{"unique", "[3]"}, {FoldKind::Unique, scalar(IntegerValue{3})}},
      {{"histogram", R"([["a",3],["b",4]])"},
       {FoldKind::Histogram, HistogramAggregateValue{{{"a", 3}, {"b", 4}}}}},
      {{"distribution", R"([{"keys":2,"vals":[["x",5]]},"ignored"])"},
       {FoldKind::Distribution, DistributionAggregateValue{2, {{"x", 5}}}}},
      {{"sum", "[2.5]"}, {FoldKind::Sum, scalar(FloatValue{2.5})}},
      {{"range", R"({"start":1,"end":9})"}, {FoldKind::Range, RangeAggregateValue{1, 9}}},
      {{"count", "[18446744073709551615]"},
       {FoldKind::Count, scalar(IntegerValue{18446744073709551615u})}},
      {{"bin", "[[0,60,3],[60,120,0]]"},
       {FoldKind::Bin, BinAggregateValue{{{0, 60, 3}, {60, 120, 0}}}}},
      {{"head", R"(["x"])"}, {FoldKind::Head, ZeroOrOne{StringValue{"x"}}}},
      {{"tail", "[]"}, {FoldKind::Tail, ZeroOrOne{}}},
      {{"object", R"(["o"])"}, {FoldKind::Object, scalar(StringValue{"o"})}},
      {{"first", "[]"}, {FoldKind::First, ZeroOrOne{}}},
      {{"last", "[1]"}, {FoldKind::Last, ZeroOrOne{IntegerValue{1}}}},
      {{"mean", "[-3]"}, {FoldKind::Mean, scalar(FloatValue{-3})}},
      {{"min", "[]"}, {FoldKind::Min, std::vector<ScalarAggregateValue>{}}},
      {{"min", R"([3,"a",0.5])"},
       {FoldKind::Min,
        std::vector<ScalarAggregateValue>{IntegerValue{3}, StringValue{"a"}, FloatValue{0.5}}}},
      {{"max", "[1e3]"}, {FoldKind::Max, scalar(FloatValue{1000})}},
  };
  for (const auto& [input, expected] : cases) {
    const auto& [op, value] = input;
    const auto response =
        AggregationResponse::from_str(answer(desc("c", op), fmt::format(R"(["k",[{}],1])", value)));
    ASSERT_TRUE(response) << op << ": " << response.error().debug();
    // These cases show that trailing elements after a distribution object are ignored, that a
    // count accepts the largest u64, that "1e3" reads as the float 1000, and that min keeps a
    // mixed list.
    EXPECT_EQ(response->values.at(0).aggregate_values.at(0), expected) << op << " " << value;
  }
}

TEST(AggregationResponse, RejectsMalformedGroupsWithTheirContext) {
  const std::string count = desc("c", "count");
  // Structural faults of a group give a single-link chain. Faults inside one aggregate add an
  // outer link naming the group key, the aggregate's position and its op. Rows of -1 or 1.5 count
  // as not a number. A description without op fails without the "invalid form" prefix.
  const std::pair<std::pair<std::string, std::string_view>, Chain> cases[] = {
      {{count, "5"}, {"invalid form: non-array group value"}},
      {{count, "[]"}, {"invalid form: group value missing key"}},
      {{count, "[5,[[5]],10]"}, {"invalid form: group key not a string"}},
      {{count, R"(["crash",[[5]]])"}, {"invalid form: group value missing rows"}},
      {{count, R"(["crash",[[5]],"10"])"}, {"invalid form: group rows not a number"}},
      {{count, R"(["crash",[[5]],-1])"}, {"invalid form: group rows not a number"}},
      {{count, R"(["crash",[[5]],1.5])"}, {"invalid form: group rows not a number"}},
      {{count, R"(["crash",5,10])"}, {"invalid form: group value aggregate values not an array"}},
      {{count, R"(["crash",[[5],[6]],10])"},
       {"invalid form: too many aggregate values in group value"}},
      {{R"({"name":"c","format":"u","type":"u"})", R"(["crash",[[5]],10])"},
       {"op should always be present for aggregation queries"}},
      {{desc("c", "median"), R"(["crash",[[5]],10])"},
       {"invalid form: in group 'crash' agg #0 op 'median'",
        "invalid form: unsupported aggregate type 'median'"}},
      {{count, R"(["crash",[[1,2]],10])"},
       {"invalid form: in group 'crash' agg #0 op 'count'",
        "invalid length 2, expected an array of one value"}},
      {{count, R"(["crash",[[null]],10])"},
       {"invalid form: in group 'crash' agg #0 op 'count'",
        "data did not match any variant of untagged enum ScalarAggregateValue at [0]"}},
      {{count + "," + desc("c", "first"), R"(["crash",[[1],[1,2]],10])"},
       {"invalid form: in group 'crash' agg #1 op 'first'",
        "data did not match any variant of untagged enum ZeroOrOne"}},
      {{desc("c", "distribution"), R"(["crash",5,10])"},
       {"invalid form: group value aggregate values not an array"}},
      {{desc("c", "distribution"), R"(["crash",[5],10])"},
       {"invalid form: in group 'crash' agg #0 op 'distribution'",
        "invalid form: distribution missing outer array"}},
      {{desc("c", "distribution"), R"(["crash",[[]],10])"},
       {"invalid form: in group 'crash' agg #0 op 'distribution'",
        "invalid form: empty distribution array"}},
      {{desc("c", "distribution"), R"(["crash",[[{"keys":1}]],10])"},
       {"invalid form: in group 'crash' agg #0 op 'distribution'", "missing field `vals` at [0]"}},
      {{desc("c", "histogram"), R"(["crash",[[["a","b"]]],10])"},
       {"invalid form: in group 'crash' agg #0 op 'histogram'",
        R"(invalid type: string "b", expected u64 at [0][1])"}},
      {{desc("c", "bin"), R"(["crash",[[[1,2]]],10])"},
       {"invalid form: in group 'crash' agg #0 op 'bin'",
        "invalid length 2, expected a [start, end, count] array at [0]"}},
      {{desc("c", "range"), R"(["crash",[{"start":1}],10])"},
       {"invalid form: in group 'crash' agg #0 op 'range'", "missing field `end`"}},
      // The first bad group ends parsing.
      {{count, R"(["ok",[[1]],1],["bad",[["x",2]],1],5)"},
       {"invalid form: in group 'bad' agg #0 op 'count'",
        "invalid length 2, expected an array of one value"}},
  };
  for (const auto& [input, expected] : cases) {
    const auto& [columns_desc, values] = input;
    // The group values are printed when a chain does not match.
    EXPECT_EQ(chain(answer(columns_desc, values)), expected) << values;
  }
}

TEST(AggregationResponse, ChecksCardinalitiesAndFactorsAfterTheGroups) {
  const std::string count = desc("c", "count");
  // Cardinalities are checked only after the groups parse, so in the second case the group error
  // wins even though cardinalities are missing. `factors_desc` of 5 without cardinalities reports
  // the cardinalities, so they are checked before factors.
  const std::pair<std::string, Chain> cases[] = {
      {answer(count, R"(["k",[[1]],1])", ""), {"invalid form: missing 'cardinalities'"}},
      {answer(count, R"(["k",[[1,2]],1])", ""),
       {"invalid form: in group 'k' agg #0 op 'count'",
        "invalid length 2, expected an array of one value"}},
      {answer(count, "", R"("cardinalities":{"initial":{"rows":1,"groups":1}})"),
       {"invalid form: in 'cardinalities'", "missing field `having`"}},
      {answer(count, "", R"("cardinalities":null)"),
       {"invalid form: in 'cardinalities'", "invalid type: null, expected struct Cardinalities"}},
      {answer(count, "",
              fmt::format(R"({},"factors_desc":[{{"name":"n","format":"f"}}])", cardinalities)),
       {"invalid form: in 'factors_desc'", "missing field `type` at [0]"}},
      {answer(count, "", R"("factors_desc":5)"), {"invalid form: missing 'cardinalities'"}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(chain(text), expected) << text;
  }
}

TEST(AggregationResponse, ARepeatedKeyOfTheServerTakesItsLastValue) {
  // Repeated "_" and "values" keys, and a repeated key inside an unknown member, are all accepted,
  // and the last value wins: tx becomes 2.
  const std::string text =
      R"({"_":{"tx":1},"_":{"tx":2},"response":{"version":"1","encoding":"e","columns":[],)"
      R"("columns_desc":[],"values":[],"values":[],"extra":{"a":1,"a":2},)" +
      std::string(cardinalities) + "}}";
  const auto response = AggregationResponse::from_str(text);
  ASSERT_TRUE(response) << response.error().debug();
  EXPECT_EQ(response->metadata.tx, 2u);
  EXPECT_TRUE(response->values.empty());
}

TEST(AggregationResponse, RejectsADocumentOfTheWrongShapeWithThePath) {
  // Each expected text only has to appear in the message. Paths use dots and indices, and trailing
  // text after the document is a syntax error.
  const std::pair<std::string, std::string_view> cases[] = {
      {R"({"response":{}})", "missing field `_`"},
      {R"({"_":{"tx":1}})", "missing field `response`"},
      {R"({"_":{"tx":-1},"response":{}})", "invalid value: integer `-1`, expected u64 at _.tx"},
      {R"({"_":{"tx":1},"response":{"version":"1","encoding":"e","columns":[],"values":[]}})",
       "missing field `columns_desc` at response"},
      {R"({"_":{"tx":1},"response":{"version":"1","encoding":"e","columns":[],"columns_desc":[]}})",
       "missing field `values` at response"},
      {R"({"_":{"tx":1},"response":{"version":"1","encoding":"e","columns":[["a"]],)"
       R"("columns_desc":[],"values":[]}})",
       "invalid length 1, expected a [name, format] array at response.columns[0]"},
      {R"({"_":{"tx":1},"response":{"version":"1","encoding":"e","columns":[],)"
       R"("columns_desc":[{"name":"a","format":"f"}],"values":[]}})",
       "missing field `type` at response.columns_desc[0]"},
      {R"({"_":{"tx":1},"response":{"version":"1","encoding":"e","columns":[],)"
       R"("columns_desc":[],"pagination":{"limit":1},"values":[]}})",
       "missing field `offset` at response.pagination"},
      {R"({"_":{"tx":1},"response":{"version":"1","encoding":"e","columns":[],)"
       R"("columns_desc":[],"values":{}}})",
       "invalid type: map, expected a sequence at response.values"},
      {answer("", "") + " x", "syntax error"},
  };
  for (const auto& [text, expected] : cases) {
    const auto response = AggregationResponse::from_str(text);
    ASSERT_FALSE(response) << text;
    EXPECT_NE(response.error().message().find(expected), std::string::npos)
        << response.error().message();
  }
}

TEST(AggregationResponse, RepeatedKeysTakeTheirLastValue) {
  // Every repeated member first holds a value that would fail, so only the last one can pass.
  const std::string text = fmt::format(
      R"({{"_":{{"tx":"x"}},"_":{{"tx":1,"tx":2}},"response":5,"response":{{"version":"1.0",)"
      R"("encoding":"rle","columns":[],"columns_desc":[{{"name":"r","op":"count","format":"u",)"
      R"("type":"u","op":"range"}}],"values":{{}},"values":[["k",[{{"start":"1","start":1,)"
      R"("end":9}}],3]],"cardinalities":null,{},"factors_desc":7,"factors_desc":[]}}}})",
      cardinalities);
  const auto response = AggregationResponse::from_str(text);
  ASSERT_TRUE(response) << response.error().debug();
  EXPECT_EQ(response->metadata.tx, 2u);
  // The repeated op inside the description keeps its last value, "range", so the group's object is
  // read as a range.
  EXPECT_EQ(response->columns_desc.at(0).op, "range");
  EXPECT_EQ(response->values.at(0).aggregate_values.at(0),
            (AggregateValue{FoldKind::Range, RangeAggregateValue{1, 9}}));
  // The null `cardinalities` is replaced by the later, complete member.
  EXPECT_EQ(response->cardinalities.pagination.groups, 1u);
  // `factors_desc` first holds 7 and then `[]`, so it ends up empty.
  EXPECT_TRUE(response->factors_desc.empty());
  // A repeated key is no fault of its own: the document still needs every required member.
  EXPECT_EQ(chain(R"({"_":{"tx":1},"_":{"tx":2}})"), Chain{"missing field `response`"});
}

}  // namespace
}  // namespace zv::crdb
