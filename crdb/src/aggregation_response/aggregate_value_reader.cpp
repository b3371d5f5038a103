/*
 * Reads one aggregate value from a simdjson element into the typed AggregateData, given a fold
 * kind the caller already resolved. read_aggregate_value dispatches through read_data, which
 * chooses the expected JSON form per kind and calls small readers built on the answer helpers for
 * tuples, objects and arrays. read_scalar is also exposed on its own and supplies the scalar case
 * in every shape. Each reader returns on its first error.
 */
#include "crdb/src/aggregation_response/aggregate_value_reader.hpp"

#include <utility>

#include "crdb/src/errors.hpp"

namespace zv::crdb {
namespace {

using answer::AnswerObject;
using answer::Element;
using json::ReadResult;

ReadResult<ScalarAggregateValue> read_single_scalar(Element value) {
  // Scalar folds carry their value as a one-element array: [5] gives IntegerValue(5), while a bare
  // 5 or [5,6] fails.
  const auto elements = ZV_TRY(answer::read_tuple<1>(value, "an array of one value"));
  return answer::read_element(elements, 0, read_scalar);
}

ReadResult<ZeroOrOne> read_zero_or_one(Element value) {
  answer::Array elements;
  // Accepts [] as Zero and [x] as One(x) for a scalar x. A non-array, a longer array or a
  // non-scalar x all reach the one untagged-enum error, and the scalar's own error is dropped.
  if (value.get_array().get(elements) == simdjson::SUCCESS && elements.size() <= 1) {
    if (elements.size() == 0) {
      return ZeroOrOne{};
    }
    if (auto scalar = read_scalar(*elements.begin())) {
      return ZeroOrOne{std::move(*scalar)};
    }
  }
  return std::unexpected(
      json::ReadError("data did not match any variant of untagged enum ZeroOrOne"));
}

ReadResult<HistogramValue> read_histogram_value(Element value) {
  const auto elements = ZV_TRY(answer::read_tuple<2>(value, "a [label, count] array"));
  auto label = ZV_TRY(answer::read_element(elements, 0, answer::read_string));
  const auto count = ZV_TRY(answer::read_element(elements, 1, answer::read_u64));
  return HistogramValue{std::move(label), count};
}

ReadResult<DistributionValue> read_distribution_value(Element value) {
  const auto elements = ZV_TRY(answer::read_tuple<2>(value, "a [value, rows] array"));
  auto text = ZV_TRY(answer::read_element(elements, 0, answer::read_string));
  const auto rows = ZV_TRY(answer::read_element(elements, 1, answer::read_u64));
  return DistributionValue{std::move(text), rows};
}

ReadResult<DistributionAggregateValue> read_distribution_object(Element value) {
  const auto object = ZV_TRY(AnswerObject::of(value, "struct DistributionAggregateValue"));
  const auto keys = ZV_TRY(object.required("keys", answer::read_u64));
  auto vals = ZV_TRY(object.required("vals", answer::array_of(read_distribution_value)));
  return DistributionAggregateValue{keys, std::move(vals)};
}

// The query server wraps the distribution object in an array; only its first element counts.
Result<DistributionAggregateValue> read_distribution(Element value) {
  answer::Array elements;
  if (value.get_array().get(elements) != simdjson::SUCCESS) {
    return fail(InvalidFormError{"distribution missing outer array"});
  }
  if (elements.size() == 0) {
    return fail(InvalidFormError{"empty distribution array"});
  }
  // The first element is placed in a one-element array so that read_element reads it at index 0
  // and reports its errors as for any tuple. Later elements are ignored.
  return ZV_TRY(answer::read_element(std::array{*elements.begin()}, 0, read_distribution_object));
}

ReadResult<RangeAggregateValue> read_range(Element value) {
  const auto object = ZV_TRY(AnswerObject::of(value, "struct RangeAggregateValue"));
  auto start = ZV_TRY(object.required("start", answer::read_u64));
  auto end = ZV_TRY(object.required("end", answer::read_u64));
  return RangeAggregateValue{
      .start = std::move(start),
      .end = std::move(end),
  };
}

ReadResult<Bin> read_bin(Element value) {
  const auto elements = ZV_TRY(answer::read_tuple<3>(value, "a [start, end, count] array"));
  auto start = ZV_TRY(answer::read_element(elements, 0, answer::read_u64));
  auto end = ZV_TRY(answer::read_element(elements, 1, answer::read_u64));
  auto count = ZV_TRY(answer::read_element(elements, 2, answer::read_u64));
  return Bin{
      .start = std::move(start),
      .end = std::move(end),
      .count = std::move(count),
  };
}

Result<AggregateData> read_data(FoldKind kind, Element value) {
  // Six kinds take a one-scalar array, Head, Tail, First and Last take zero-or-one, and Min takes
  // a scalar array of any length. Histogram and Bin read arrays of their entry tuples.
  switch (kind) {
    case FoldKind::Unique:
    case FoldKind::Sum:
    case FoldKind::Count:
    case FoldKind::Object:
    case FoldKind::Mean:
    case FoldKind::Max:
      return AggregateData(ZV_TRY(read_single_scalar(value)));
    case FoldKind::Head:
    case FoldKind::Tail:
    case FoldKind::First:
    case FoldKind::Last:
      return AggregateData(ZV_TRY(read_zero_or_one(value)));
    case FoldKind::Min:
      return AggregateData(ZV_TRY(answer::read_array(value, read_scalar)));
    case FoldKind::Histogram:
      return AggregateData(
          HistogramAggregateValue{ZV_TRY(answer::read_array(value, read_histogram_value))});
    case FoldKind::Distribution:
      return AggregateData(ZV_TRY(read_distribution(value)));
    case FoldKind::Range:
      return AggregateData(ZV_TRY(read_range(value)));
    case FoldKind::Bin:
      return AggregateData(BinAggregateValue{ZV_TRY(answer::read_array(value, read_bin))});
  }
  return fail("unknown fold kind");  // unreachable: the switch covers every kind
}

}  // namespace

ReadResult<ScalarAggregateValue> read_scalar(Element value) {
  // Order decides the case: numbers that as_u64 accepts become IntegerValue, other numbers that
  // get_double accepts, such as 2.5, become FloatValue, and only then is a string tried.
  if (const auto integer = answer::as_u64(value)) {
    return IntegerValue{*integer};
  }
  double number = 0;
  if (value.get_double().get(number) == simdjson::SUCCESS) {
    return FloatValue{number};
  }
  std::string_view text;
  if (value.get_string().get(text) == simdjson::SUCCESS) {
    // The text is copied because the string_view points into simdjson's parsed buffer and would
    // not outlive it.
    return StringValue{std::string(text)};
  }
  return std::unexpected(
      json::ReadError("data did not match any variant of untagged enum ScalarAggregateValue"));
}

Result<AggregateValue> read_aggregate_value(FoldKind kind, Element value) {
  // The kind is resolved by the caller, so this only reads the value and tags it with that kind.
  return AggregateValue{kind, ZV_TRY(read_data(kind, value))};
}

}  // namespace zv::crdb
