/*
 * Turns an aggregation answer's text into an AggregationResponse. The text is parsed into a
 * document, then read_outer takes the "_" metadata and the "response" object.
 * read_minimal_response takes from that object the shared members and the raw "values" array, and
 * keeps the object itself for later lookups. from_str then converts the groups against the column
 * descriptions, then reads "cardinalities", then "factors_desc", and stops at the first fault.
 * MinimalResponse refers into the parsed document, so that document must outlive it, as the local
 * in from_str does.
 */
#include "crdb/src/aggregation_response/aggregation_response.hpp"

#include <functional>
#include <utility>

#include "crdb/src/errors.hpp"
#include "utils/src/json/json_reader.hpp"

namespace zv::crdb {
namespace {

using json::Json;
using json::ObjectReader;
using json::ReadResult;

// MinimalResponse: the "response" object, read in place: the shared members, the raw group
// values and the object itself, where the remaining members are looked up.
struct MinimalResponse {
  SharedResponseMeta meta;
  // Refers to the array inside the parsed document without copying it, so it is valid only while
  // that document lives.
  std::reference_wrapper<const Json::array_t> values;
  // Kept so that "cardinalities" and "factors_desc" can be looked up after the groups are
  // converted.
  ObjectReader object;
};

// MinimalResponseOuter: the whole answer document.
struct MinimalResponseOuter {
  OmbrexdMeta metadata;
  MinimalResponse response;
};

// Reads the shared members before "values". A missing or non-array "values" fails here, before any
// group is converted.
ReadResult<MinimalResponse> read_minimal_response(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct MinimalResponse"));
  auto meta = ZV_TRY(read_shared_response_meta(object));
  const auto values =
      ZV_TRY(object.required("values", [](const Json& v) { return json::expect_array(v); }));
  return MinimalResponse{std::move(meta), values, object};
}

ReadResult<MinimalResponseOuter> read_outer(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct MinimalResponseOuter"));
  // The metadata sits under the key "_".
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

// Keeps the groups in wire order, so out[i] is the i-th raw group. The first group that fails
// stops the conversion and its error is returned.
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
  // Looked up with find rather than a required read, so that a missing member is reported as an
  // InvalidFormError. A malformed one keeps the reader's error, wrapped with the "in
  // 'cardinalities'" context.
  const Json* value = response.find("cardinalities");
  if (value == nullptr) {
    return fail(InvalidFormError{"missing 'cardinalities'"});
  }
  return ZV_TRY_CTX(read_cardinalities(*value), InvalidFormError{"in 'cardinalities'"});
}

Result<std::vector<FactorDescription>> factors_desc_of(const ObjectReader& response) {
  const Json* value = response.find("factors_desc");
  // An absent "factors_desc" gives an empty list, not an error. A present but malformed one fails,
  // wrapped with the "in 'factors_desc'" context.
  if (value == nullptr) {
    return std::vector<FactorDescription>();
  }
  return ZV_TRY_CTX(json::read_array(*value, read_factor_description),
                    InvalidFormError{"in 'factors_desc'"});
}

}  // namespace

Result<AggregationResponse> AggregationResponse::from_str(std::string_view text) {
  // The answer comes from the query server: a key it repeats takes its last value.
  const Json document = ZV_TRY(json::parse(text, json::DuplicateKeys::KeepLast));
  auto outer = ZV_TRY(read_outer(document));
  MinimalResponse& response = outer.response;
  // Bad groups are reported before a missing "cardinalities", which comes before "factors_desc".
  auto values = ZV_TRY(convert_group_values(response.values, response.meta.columns_desc));
  // Read only after every group has converted, which gives the error order stated above.
  const Cardinalities cardinalities = ZV_TRY(cardinalities_of(response.object));
  auto factors_desc = ZV_TRY(factors_desc_of(response.object));
  // columns_desc is moved out only here, after convert_group_values has used it. Moving it earlier
  // would leave the groups read against an emptied list.
  return AggregationResponse{
      .factors_desc = std::move(factors_desc),
      .columns_desc = std::move(response.meta.columns_desc),
      .values = std::move(values),
      .metadata = outer.metadata,
      .cardinalities = cardinalities,
  };
}

}  // namespace zv::crdb
