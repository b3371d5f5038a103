#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "crdb/src/request/fold.hpp"
#include "utils/src/error.hpp"

namespace zv::crdb {

// IntegerValue, FloatValue, StringValue: the three cases of a scalar aggregate value.
struct IntegerValue {
  std::uint64_t value = 0;
  bool operator==(const IntegerValue&) const = default;
};
struct FloatValue {
  double value = 0;
  bool operator==(const FloatValue&) const = default;
};
struct StringValue {
  std::string value;
  bool operator==(const StringValue&) const = default;
};

// ScalarAggregateValue: one number or text computed by the query server.
using ScalarAggregateValue = std::variant<IntegerValue, FloatValue, StringValue>;

// ZeroOrOne: the value of head, tail, first and last, which have none for an empty group.
struct ZeroOrOne {
  std::optional<ScalarAggregateValue> one;  // absent: Zero
  bool operator==(const ZeroOrOne&) const = default;
};

// HistogramValue, HistogramAggregateValue: a count per label.
struct HistogramValue {
  std::string label;
  std::uint64_t count = 0;
  bool operator==(const HistogramValue&) const = default;
};
struct HistogramAggregateValue {
  std::vector<HistogramValue> values;
  bool operator==(const HistogramAggregateValue&) const = default;
};

// DistributionValue, DistributionAggregateValue: the number of distinct values and the rows of
// the reported ones.
struct DistributionValue {
  std::string value;
  std::uint64_t rows = 0;
  bool operator==(const DistributionValue&) const = default;
};
struct DistributionAggregateValue {
  std::uint64_t keys = 0;
  std::vector<DistributionValue> vals;
  bool operator==(const DistributionAggregateValue&) const = default;
};

// RangeAggregateValue: the smallest and largest value.
struct RangeAggregateValue {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const RangeAggregateValue&) const = default;
};

// Bin, BinAggregateValue: the row count of each bin [start, end).
struct Bin {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t count = 0;
  bool operator==(const Bin&) const = default;
};
struct BinAggregateValue {
  std::vector<Bin> bins;
  bool operator==(const BinAggregateValue&) const = default;
};

// AggregateData: the shapes an aggregate value takes; a list of scalars is the value of Min.
using AggregateData =
    std::variant<ScalarAggregateValue, ZeroOrOne, std::vector<ScalarAggregateValue>,
                 HistogramAggregateValue, DistributionAggregateValue, RangeAggregateValue,
                 BinAggregateValue>;

// AggregateValue: one aggregate of one group, tagged with the fold kind that computed it. The
// reader pairs each kind with its shape (Count with a scalar, First with ZeroOrOne, ...).
struct AggregateValue {
  FoldKind kind;
  AggregateData data;
  bool operator==(const AggregateValue&) const = default;
};

// The single scalar of an aggregate: the scalar kinds, One of ZeroOrOne, the first of Min.
Result<ScalarAggregateValue> to_scalar(const AggregateValue& value);
// Integers convert only when the float holds them exactly; text never converts.
Result<double> to_f64(const ScalarAggregateValue& value);
// Both conversions in sequence: the number trigger thresholds are compared with.
Result<double> to_f64(const AggregateValue& value);

// Diagnostic renderings, such as `Count(IntegerValue(5))`; long lists are cut short.
std::string debug_string(const ScalarAggregateValue& value);
std::string debug_string(const AggregateValue& value);

}  // namespace zv::crdb
