#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/src/json_helpers.hpp"

namespace zv::fake_ombrexd {

// AnswerColumn: one described column of an answer: a grouping column (no `op`) or one fold of
// an aggregated column.
struct AnswerColumn {
  std::string name;
  std::string format;
  std::string type;
  std::string op;  // the fold's wire name; empty for grouping columns
};

// AnswerGroup: one group: its printed key, one value per aggregate column and its row count.
struct AnswerGroup {
  std::string key;
  std::vector<client::OrderedJson> values;
  std::uint64_t rows = 0;
};

// AggregationAnswer: an evaluated aggregation query, written in the answer document format:
// {"_":{"tx"},"response":{"version","encoding","columns","columns_desc","values",
// "cardinalities","factors_desc"}}.
struct AggregationAnswer {
  static constexpr std::string_view kVersion = "1.0";
  static constexpr std::string_view kEncoding = "plain";

  std::vector<AnswerColumn> factors;
  std::vector<AnswerColumn> columns;
  std::vector<AnswerGroup> groups;
  std::uint64_t rows = 0;  // the rows the filters selected
  std::uint64_t tx = 0;    // the server's ingestion counter when the query ran

  client::OrderedJson to_json() const;
};

}  // namespace zv::fake_ombrexd
