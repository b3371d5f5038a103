#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crdb/src/aggregation_response/aggregate_value.hpp"
#include "crdb/src/aggregation_response/group_value.hpp"
#include "crdb/src/shared_response.hpp"
#include "utils/src/error.hpp"

namespace zv::crdb {

// FactorDescription: describes one grouping column of an answer.
struct FactorDescription {
  std::string name;
  std::string format;
  std::string type;
  bool operator==(const FactorDescription&) const = default;
};

// CardinalityStats: rows and groups counted at one stage of the query.
struct CardinalityStats {
  std::uint64_t rows = 0;
  std::uint64_t groups = 0;
  bool operator==(const CardinalityStats&) const = default;
};

// Cardinalities: the counts before filtering by `having`, after it, and in the returned page.
struct Cardinalities {
  CardinalityStats initial;
  CardinalityStats having;
  CardinalityStats pagination;
  bool operator==(const Cardinalities&) const = default;
};

// AggregationResponse: the query server's answer to an aggregation query, checked strictly and
// with every aggregate read in the shape its column's aggregate type gives it.
struct AggregationResponse {
  std::vector<FactorDescription> factors_desc;
  std::vector<ColumnDescription> columns_desc;
  std::vector<GroupValue> values;
  OmbrexdMeta metadata;
  Cardinalities cardinalities;

  // Any fault ends parsing; the error's chain names the group and aggregate, or the member,
  // where it was found.
  static Result<AggregationResponse> from_str(std::string_view text);

  bool operator==(const AggregationResponse&) const = default;
};

}  // namespace zv::crdb
