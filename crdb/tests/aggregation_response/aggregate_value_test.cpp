/*
 * Tests the lossless conversion of scalar and aggregate values to double, and the truncated
 * diagnostic rendering of long lists.
 */
#include "crdb/src/aggregation_response/aggregate_value.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "crdb/src/errors.hpp"

#include <gtest/gtest.h>

namespace zv::crdb {
namespace {

// The number of `value`, or the message of the failed conversion.
std::string number_or_message(const Result<double>& number) {
  // Every failed conversion must be an InvalidFormError; its message is returned so the cases can
  // compare text.
  if (!number) {
    EXPECT_TRUE(number.error().is<InvalidFormError>()) << number.error().message();
    return number.error().message();
  }
  // fmt prints the shortest text that round-trips, so 2^53 is printed in full digits and 2^64 - 1
  // in exponent form.
  return fmt::format("{}", *number);
}

AggregateValue single(FoldKind kind, ScalarAggregateValue value) {
  return {kind, AggregateData(std::move(value))};
}

TEST(AggregateValue, ScalarToF64IsLosslessOrFails) {
  constexpr std::uint64_t two_to_53 = std::uint64_t{1} << 53;
  // Doubles hold every integer up to 2^53. Just above it the spacing is 2, so 2^53 + 1 is not
  // representable but 2^53 + 2 is. Near 2^64 the spacing is 2048, so 2^64 - 1025 rounds to 2^64 -
  // 2048 and fails.
  const std::pair<ScalarAggregateValue, std::string> cases[] = {
      {FloatValue{2.5}, "2.5"},
      {FloatValue{-3}, "-3"},
      {IntegerValue{0}, "0"},
      {IntegerValue{two_to_53}, "9007199254740992"},
      {IntegerValue{two_to_53 + 1},
       "invalid form: ScalarAggregateValue cannot losslessly be converted to f64"},
      {IntegerValue{two_to_53 + 2}, "9007199254740994"},
      // 2^64 - 1 rounds to 2^64, which saturates back to 2^64 - 1.
      {IntegerValue{std::numeric_limits<std::uint64_t>::max()}, "1.8446744073709552e+19"},
      {IntegerValue{std::numeric_limits<std::uint64_t>::max() - 1024},
       "invalid form: ScalarAggregateValue cannot losslessly be converted to f64"},
      {StringValue{"x"}, "invalid form: String ScalarAggregateValue cannot be converted to float"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(number_or_message(to_f64(value)), expected) << debug_string(value);
  }
}

TEST(AggregateValue, AggregateToF64TakesTheSingleScalarOrFails) {
  // A single scalar and a filled ZeroOrOne convert. A value list yields its first element, so Min
  // [2, 1] gives 2. An empty list, an empty ZeroOrOne, and the structured kinds fail, with their
  // rendering in the message.
  const std::pair<AggregateValue, std::string> cases[] = {
      {single(FoldKind::Count, IntegerValue{5}), "5"},
      {single(FoldKind::Mean, FloatValue{0.25}), "0.25"},
      {single(FoldKind::Max, StringValue{"v"}),
       "invalid form: String ScalarAggregateValue cannot be converted to float"},
      {{FoldKind::First, ZeroOrOne{IntegerValue{7}}}, "7"},
      {{FoldKind::First, ZeroOrOne{}},
       "invalid form: conversion to ScalarAggregateValue not available for First(Zero)"},
      {{FoldKind::Min, std::vector<ScalarAggregateValue>{FloatValue{2}, IntegerValue{1}}}, "2"},
      {{FoldKind::Min, std::vector<ScalarAggregateValue>{}},
       "invalid form: Min aggregate without values has no ScalarAggregateValue"},
      {{FoldKind::Histogram, HistogramAggregateValue{{{"a", 3}}}},
       R"(invalid form: conversion to ScalarAggregateValue not available for Histogram([("a", 3)]))"},
      {{FoldKind::Distribution, DistributionAggregateValue{2, {{"x", 1}}}},
       "invalid form: conversion to ScalarAggregateValue not available for "
       R"(Distribution({keys: 2, vals: [("x", 1)]}))"},
      {{FoldKind::Range, RangeAggregateValue{1, 9}},
       "invalid form: conversion to ScalarAggregateValue not available for "
       "Range({start: 1, end: 9})"},
      {{FoldKind::Bin, BinAggregateValue{{{0, 60, 3}}}},
       "invalid form: conversion to ScalarAggregateValue not available for Bin([(0, 60, 3)])"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(number_or_message(to_f64(value)), expected) << debug_string(value);
  }
  // `to_scalar` returns a Head's text as it is, where `to_f64` would fail.
  EXPECT_EQ(to_scalar({FoldKind::Head, ZeroOrOne{StringValue{"h"}}}),
            ScalarAggregateValue(StringValue{"h"}));
}

TEST(AggregateValue, DiagnosticRenderingCutsLongListsShort) {
  HistogramAggregateValue histogram;
  // Each label holds a quote, so the rendering must escape it.
  for (std::uint64_t i = 0; i < 1000; ++i) {
    histogram.values.push_back({"l\"" + std::to_string(i), i});
  }
  const std::string text = debug_string({FoldKind::Histogram, histogram});
  EXPECT_TRUE(text.starts_with(R"(Histogram([("l\"0", 0), ("l\"1", 1),)")) << text;
  // Eight entries are shown, 0 through 7, and the other 992 of the 1000 are summarised.
  EXPECT_TRUE(text.ends_with(R"(("l\"7", 7), ... 992 more]))")) << text;
}

}  // namespace
}  // namespace zv::crdb
