/*
 * Reads an aggregation answer into an AggregationResponse by parsing the whole text into a
 * nlohmann/json DOM and walking it with ObjectReader and the json read helpers. read_outer checks
 * the envelope and the "response" members, keeping the group values as a raw array.
 * read_answer_with_nlohmann then converts each group against columns_desc, whose op strings pick
 * each value's fold kind and shape through read_data, and finally looks up cardinalities and
 * factors_desc. Every step returns on its first error, so the order of the calls fixes which error
 * a faulty document reports.
 */
#include "crdb/reference/nlohmann_answer_reader.hpp"

#include <functional>
#include <span>
#include <utility>

#include "crdb/src/errors.hpp"
#include "utils/src/json/json_reader.hpp"

#include <fmt/format.h>

namespace zv::crdb::reference {
namespace {

using json::Json;
using json::ObjectReader;
using json::ReadResult;

json::ReadResult<Column> read_column(const Json& value) {
  // A column is read as a two-element array of strings, such as ["fingerprint","sha256"].
  const auto elements = ZV_TRY(json::read_tuple(value, 2, "a [name, format] array"));
  auto name = ZV_TRY(json::read_element(elements, 0, json::read_string));
  auto format = ZV_TRY(json::read_element(elements, 1, json::read_string));
  return Column{std::move(name), std::move(format)};
}

json::ReadResult<Pagination> read_pagination(const Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct Pagination"));
  // Once pagination is present, both limit and offset are required.
  auto limit = ZV_TRY(object.required("limit", json::read_u64));
  auto offset = ZV_TRY(object.required("offset", json::read_u64));
  return Pagination{
      .limit = std::move(limit),
      .offset = std::move(offset),
  };
}

json::ReadResult<OmbrexdMeta> read_ombrexd_meta(const Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct OmbrexdMeta"));
  const auto tx = ZV_TRY(object.required("tx", json::read_u64));
  return OmbrexdMeta{.tx = tx};
}

json::ReadResult<ColumnDescription> read_column_description(const Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct ColumnDescription"));
  auto name = ZV_TRY(object.required("name", json::read_string));
  auto format = ZV_TRY(object.required("format", json::read_string));
  auto type = ZV_TRY(object.required("type", json::read_string));
  auto op = ZV_TRY(object.optional("op", json::read_string));
  return ColumnDescription{std::move(name), std::move(format), std::move(type), std::move(op)};
}

// Reads the response's common members from an object the caller already opened. version, encoding,
// columns and columns_desc are required, pagination may be absent, and they are checked in this
// order.
json::ReadResult<SharedResponseMeta> read_shared_response_meta(const json::ObjectReader& object) {
  SharedResponseMeta meta;
  meta.version = ZV_TRY(object.required("version", json::read_string));
  meta.encoding = ZV_TRY(object.required("encoding", json::read_string));
  meta.columns = ZV_TRY(object.required("columns", json::array_of(read_column)));
  meta.columns_desc =
      ZV_TRY(object.required("columns_desc", json::array_of(read_column_description)));
  meta.pagination = ZV_TRY(object.optional("pagination", read_pagination));
  return meta;
}

ReadResult<ScalarAggregateValue> read_scalar(const Json& value) {
  // Non-negative integers are tried first so they stay exact as IntegerValue. Any other number
  // becomes FloatValue, so -3 reads as FloatValue(-3.0) and 2.5 as FloatValue(2.5).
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

ReadResult<ScalarAggregateValue> read_single_scalar(const Json& value) {
  // Scalar folds arrive wrapped in a one-element array, so [5] gives IntegerValue(5), while a bare
  // 5 or [5,6] fails.
  const auto elements = ZV_TRY(json::read_tuple(value, 1, "an array of one value"));
  return json::read_element(elements, 0, read_scalar);
}

ReadResult<ZeroOrOne> read_zero_or_one(const Json& value) {
  // Accepts [] as Zero and [x] as One(x) when x is a scalar. A longer array, a non-array or a
  // non-scalar x all end in the same untagged-enum error, and the scalar's own error is dropped.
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
  // Only index 0 is read through the span, so [{"keys":3,"vals":[]},7] gives keys 3 and the 7 is
  // ignored. The two checks above give specific messages for a non-array and for [].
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
  // The fold kind alone fixes the expected JSON shape. Six kinds take a one-scalar array, four
  // take zero-or-one, and Min takes a scalar array of any length. Histogram, Distribution, Range
  // and Bin each have their own form.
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

Result<AggregateValue> read_aggregate_value(std::string_view op, const Json& value) {
  // The op string from columns_desc is mapped to a fold kind. An op it does not map fails with a
  // message naming the op, before the value is looked at.
  const auto kind = fold_kind_from_wire(op);
  if (!kind) {
    return fail(InvalidFormError{fmt::format("unsupported aggregate type '{}'", op)});
  }
  return AggregateValue{*kind, ZV_TRY(read_data(*kind, value))};
}

std::unexpected<Error> invalid_form(std::string reason) {
  return fail(InvalidFormError{std::move(reason)});
}

Result<std::vector<AggregateValue>> convert_aggregate_values(
    const std::string& key, const Json::array_t& values,
    std::span<const ColumnDescription> columns_desc) {
  std::vector<AggregateValue> out;
  out.reserve(values.size());
  // Value i is read with the op of columns_desc[i]. More values than descriptions fail, while
  // fewer are read without complaint. A description without an op fails.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i >= columns_desc.size()) {
      return invalid_form("too many aggregate values in group value");
    }
    const std::optional<std::string>& op = columns_desc[i].op;
    if (!op) {
      return fail("op should always be present for aggregation queries");
    }
    // A failing value is reported with context naming the group key, its index and its op, for
    // example group 'crash-000007-12' agg #2 op 'max'.
    out.push_back(
        ZV_TRY_CTX(read_aggregate_value(*op, values[i]),
                   InvalidFormError{fmt::format("in group '{}' agg #{} op '{}'", key, i, *op)}));
  }
  return out;
}

Result<GroupValue> convert_group_value(const Json& value,
                                       std::span<const ColumnDescription> columns_desc) {
  // The expected layout is [key, [aggregates...], rows]. The key and rows checks come before the
  // aggregates-array check, so ["k", 5] reports missing rows. Elements past index 2 are ignored.
  if (!value.is_array()) {
    return invalid_form("non-array group value");
  }
  const auto& elements = value.get_ref<const Json::array_t&>();
  if (elements.empty()) {
    return invalid_form("group value missing key");
  }
  if (!elements[0].is_string()) {
    return invalid_form("group key not a string");
  }
  if (elements.size() < 3) {
    return invalid_form("group value missing rows");
  }
  // rows must be a non-negative integer: -1, 2.5 or "7" all give "group rows not a number".
  if (!elements[2].is_number_unsigned()) {
    return invalid_form("group rows not a number");
  }
  if (!elements[1].is_array()) {
    return invalid_form("group value aggregate values not an array");
  }
  const auto& key = elements[0].get_ref<const std::string&>();
  auto aggregate_values = ZV_TRY(
      convert_aggregate_values(key, elements[1].get_ref<const Json::array_t&>(), columns_desc));
  return GroupValue{key, std::move(aggregate_values), elements[2].get<std::uint64_t>()};
}

// MinimalResponse: the "response" object, read in place: the shared members, the raw group
// values and the object itself, where the remaining members are looked up.
struct MinimalResponse {
  SharedResponseMeta meta;
  // Refers into the parsed Json document and dangles once that document is destroyed.
  std::reference_wrapper<const Json::array_t> values;
  // Kept so that cardinalities and factors_desc can be looked up after the group values are
  // converted.
  ObjectReader object;
};

// MinimalResponseOuter: the whole answer document.
struct MinimalResponseOuter {
  OmbrexdMeta metadata;
  MinimalResponse response;
};

ReadResult<MinimalResponse> read_minimal_response(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct MinimalResponse"));
  auto meta = ZV_TRY(read_shared_response_meta(object));
  // The group values are only checked to be an array here. Their conversion is deferred to
  // read_answer_with_nlohmann, after the whole envelope has been read.
  const auto values =
      ZV_TRY(object.required("values", [](const Json& v) { return json::expect_array(v); }));
  return MinimalResponse{std::move(meta), values, object};
}

ReadResult<MinimalResponseOuter> read_outer(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct MinimalResponseOuter"));
  // "_" is read before "response", so a document lacking both reports the missing "_".
  const auto metadata = ZV_TRY(object.required("_", read_ombrexd_meta));
  auto response = ZV_TRY(object.required("response", read_minimal_response));
  return MinimalResponseOuter{metadata, std::move(response)};
}

ReadResult<CardinalityStats> read_cardinality_stats(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct CardinalityStats"));
  auto rows = ZV_TRY(object.required("rows", json::read_u64));
  auto groups = ZV_TRY(object.required("groups", json::read_u64));
  return CardinalityStats{
      .rows = std::move(rows),
      .groups = std::move(groups),
  };
}

// All three stats objects are required, each with rows and groups.
ReadResult<Cardinalities> read_cardinalities(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct Cardinalities"));
  auto initial = ZV_TRY(object.required("initial", read_cardinality_stats));
  auto having = ZV_TRY(object.required("having", read_cardinality_stats));
  auto pagination = ZV_TRY(object.required("pagination", read_cardinality_stats));
  return Cardinalities{
      .initial = std::move(initial),
      .having = std::move(having),
      .pagination = std::move(pagination),
  };
}

ReadResult<FactorDescription> read_factor_description(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct FactorDescription"));
  auto name = ZV_TRY(object.required("name", json::read_string));
  auto format = ZV_TRY(object.required("format", json::read_string));
  auto type = ZV_TRY(object.required("type", json::read_string));
  return FactorDescription{std::move(name), std::move(format), std::move(type)};
}

Result<std::vector<GroupValue>> convert_group_values(
    const Json::array_t& values, std::span<const ColumnDescription> columns_desc) {
  std::vector<GroupValue> out;
  out.reserve(values.size());
  for (const Json& value : values) {
    out.push_back(ZV_TRY(convert_group_value(value, columns_desc)));
  }
  return out;
}

Result<Cardinalities> cardinalities_of(const ObjectReader& response) {
  // Unlike factors_desc, cardinalities is mandatory. An absent one gives "missing
  // 'cardinalities'", and a malformed one gives its read error with "in 'cardinalities'" as
  // context.
  const Json* value = response.find("cardinalities");
  if (value == nullptr) {
    return fail(InvalidFormError{"missing 'cardinalities'"});
  }
  return ZV_TRY_CTX(read_cardinalities(*value), InvalidFormError{"in 'cardinalities'"});
}

Result<std::vector<FactorDescription>> factors_desc_of(const ObjectReader& response) {
  // An absent factors_desc yields an empty list, but a present and malformed one fails.
  const Json* value = response.find("factors_desc");
  if (value == nullptr) {
    return std::vector<FactorDescription>();
  }
  return ZV_TRY_CTX(json::read_array(*value, read_factor_description),
                    InvalidFormError{"in 'factors_desc'"});
}

}  // namespace

Result<AggregationResponse> read_answer_with_nlohmann(std::string_view text) {
  // document lives for the whole call because outer.response.values refers into it.
  const Json document = ZV_TRY(json::parse(text));
  auto outer = ZV_TRY(read_outer(document));
  MinimalResponse& response = outer.response;
  // Bad groups are reported before a missing "cardinalities", which comes before "factors_desc".
  auto values = ZV_TRY(convert_group_values(response.values, response.meta.columns_desc));
  const Cardinalities cardinalities = ZV_TRY(cardinalities_of(response.object));
  auto factors_desc = ZV_TRY(factors_desc_of(response.object));
  // columns_desc is moved out only here, after convert_group_values has finished reading it
  // through a span.
  return AggregationResponse{
      .factors_desc = std::move(factors_desc),
      .columns_desc = std::move(response.meta.columns_desc),
      .values = std::move(values),
      .metadata = outer.metadata,
      .cardinalities = cardinalities,
  };
}

}  // namespace zv::crdb::reference
