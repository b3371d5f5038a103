#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdb/src/aggregation_response/aggregation_response.hpp"
#include "crdb/src/request/request.hpp"
#include "tools/fake_ombrexd/src/crash_table.hpp"
#include "tools/fake_ombrexd/src/query_evaluator.hpp"

#include <gtest/gtest.h>

// Tables with known records, and queries over them whose answers go through the project's own
// answer parser.
namespace zv::fake_ombrexd::testing {

// Row: one record in the order of the columns: time, error type, application, version,
// fingerprint, host name ("" for not set) and memory.
struct Row {
  std::uint64_t timestamp;
  std::string error_type;
  std::string application;
  std::string version;
  std::string fingerprint;
  std::string hostname;
  std::optional<std::uint64_t> memory;
};

inline CrashRecord record(const Row& row) {
  CrashRecord out{.timestamp = row.timestamp, .memory_used = row.memory};
  out.strings = {row.error_type, row.application, row.version, row.fingerprint, row.hostname};
  return out;
}

inline CrashTable table_of(const std::vector<Row>& rows) {
  std::vector<CrashRecord> records;
  for (const Row& row : rows) {
    records.push_back(record(row));
  }
  CrashTable table;
  table.insert(records);
  return table;
}

// The answer to `request` (JSON text) over `table`, written and read back with the parser the
// service uses; a query the evaluator refuses, or an answer that does not parse, fails the
// test.
inline crdb::AggregationResponse run_query(const CrashTable& table, std::string_view request,
                                           std::uint64_t tx = 1) {
  const auto parsed = crdb::Request::from_json_str(request);
  EXPECT_TRUE(parsed) << request;
  if (!parsed) {
    return {};
  }
  const auto answer = QueryEvaluator::evaluate(table, *parsed, tx);
  EXPECT_TRUE(answer) << request << ": " << answer.error().debug();
  if (!answer) {
    return {};
  }
  const std::string text = answer->to_json().dump();
  auto response = crdb::AggregationResponse::from_str(text);
  EXPECT_TRUE(response) << text << ": " << response.error().debug();
  return response ? std::move(*response) : crdb::AggregationResponse{};
}

// The refusal of `request` over `table`: its message, or "" when it was answered.
inline std::string refusal(const CrashTable& table, std::string_view request) {
  const auto parsed = crdb::Request::from_json_str(request);
  EXPECT_TRUE(parsed) << request;
  if (!parsed) {
    return "";
  }
  const auto answer = QueryEvaluator::evaluate(table, *parsed, 1);
  return answer ? "" : answer.error().message();
}

// Rows per group key.
inline std::map<std::string, std::uint64_t> rows_by_key(const crdb::AggregationResponse& response) {
  std::map<std::string, std::uint64_t> rows;
  for (const auto& group : response.values) {
    rows[group.key] = group.rows;
  }
  return rows;
}

// The rows the answer's groups hold together.
inline std::uint64_t total_rows(const crdb::AggregationResponse& response) {
  std::uint64_t rows = 0;
  for (const auto& group : response.values) {
    rows += group.rows;
  }
  return rows;
}

}  // namespace zv::fake_ombrexd::testing
