#include "crdb/src/aggregation_response/aggregate_value_reader.hpp"

#include <utility>

#include "crdb/src/errors.hpp"
#include "utils/src/json/json_reader.hpp"

#include <fmt/format.h>

namespace zv::crdb {
namespace {

using json::Json;
using json::ReadResult;

ReadResult<ScalarAggregateValue> read_single_scalar(const Json& value) {
  const auto elements = ZV_TRY(json::read_tuple(value, 1, "an array of one value"));
  return json::read_element(elements, 0, read_scalar);
}

ReadResult<ZeroOrOne> read_zero_or_one(const Json& value) {
  if (value.is_array() && value.size() <= 1) {
    if (value.empty()) {
      return ZeroOrOne{};
    }
    if (auto scalar = read_scalar(value[0])) {
      return ZeroOrOne{std::move(*scalar)};
    }
  }
  return std::unexpected(
      json::ReadError("data did not match any variant of untagged enum ZeroOrOne"));
}

ReadResult<HistogramValue> read_histogram_value(const Json& value) {
  const auto elements = ZV_TRY(json::read_tuple(value, 2, "a [label, count] array"));
  auto label = ZV_TRY(json::read_element(elements, 0, json::read_string));
  const auto count = ZV_TRY(json::read_element(elements, 1, json::read_u64));
  return HistogramValue{std::move(label), count};
}

ReadResult<DistributionValue> read_distribution_value(const Json& value) {
  const auto elements = ZV_TRY(json::read_tuple(value, 2, "a [value, rows] array"));
  auto text = ZV_TRY(json::read_element(elements, 0, json::read_string));
  const auto rows = ZV_TRY(json::read_element(elements, 1, json::read_u64));
  return DistributionValue{std::move(text), rows};
}

ReadResult<DistributionAggregateValue> read_distribution_object(const Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct DistributionAggregateValue"));
  const auto keys = ZV_TRY(object.required("keys", json::read_u64));
  auto vals = ZV_TRY(object.required("vals", json::array_of(read_distribution_value)));
  return DistributionAggregateValue{keys, std::move(vals)};
}

// The query server wraps the distribution object in an array; only its first element counts.
Result<DistributionAggregateValue> read_distribution(const Json& value) {
  if (!value.is_array()) {
    return fail(InvalidFormError{"distribution missing outer array"});
  }
  if (value.empty()) {
    return fail(InvalidFormError{"empty distribution array"});
  }
  const std::span<const Json> elements(value.get_ref<const Json::array_t&>());
  return ZV_TRY(json::read_element(elements, 0, read_distribution_object));
}

ReadResult<RangeAggregateValue> read_range(const Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct RangeAggregateValue"));
  auto start = ZV_TRY(object.required("start", json::read_u64));
  auto end = ZV_TRY(object.required("end", json::read_u64));
  return RangeAggregateValue{
      .start = std::move(start),
      .end = std::move(end),
  };
}

ReadResult<Bin> read_bin(const Json& value) {
  const auto elements = ZV_TRY(json::read_tuple(value, 3, "a [start, end, count] array"));
  auto start = ZV_TRY(json::read_element(elements, 0, json::read_u64));
  auto end = ZV_TRY(json::read_element(elements, 1, json::read_u64));
  auto count = ZV_TRY(json::read_element(elements, 2, json::read_u64));
  return Bin{
      .start = std::move(start),
      .end = std::move(end),
      .count = std::move(count),
  };
}

Result<AggregateData> read_data(FoldKind kind, const Json& value) {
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
      return AggregateData(ZV_TRY(json::read_array(value, read_scalar)));
    case FoldKind::Histogram:
      return AggregateData(
          HistogramAggregateValue{ZV_TRY(json::read_array(value, read_histogram_value))});
    case FoldKind::Distribution:
      return AggregateData(ZV_TRY(read_distribution(value)));
    case FoldKind::Range:
      return AggregateData(ZV_TRY(read_range(value)));
    case FoldKind::Bin:
      return AggregateData(BinAggregateValue{ZV_TRY(json::read_array(value, read_bin))});
  }
  return fail("unknown fold kind");  // unreachable: the switch covers every kind
}

}  // namespace

ReadResult<ScalarAggregateValue> read_scalar(const Json& value) {
  if (value.is_number_unsigned()) {
    return IntegerValue{value.get<std::uint64_t>()};
  }
  if (value.is_number()) {
    return FloatValue{value.get<double>()};
  }
  if (value.is_string()) {
    return StringValue{value.get<std::string>()};
  }
  return std::unexpected(
      json::ReadError("data did not match any variant of untagged enum ScalarAggregateValue"));
}

Result<AggregateValue> read_aggregate_value(std::string_view op, const Json& value) {
  const auto kind = fold_kind_from_wire(op);
  if (!kind) {
    return fail(InvalidFormError{fmt::format("unsupported aggregate type '{}'", op)});
  }
  return AggregateValue{*kind, ZV_TRY(read_data(*kind, value))};
}

}  // namespace zv::crdb
