#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crdb/src/aggregation_response/answer_reader.hpp"
#include "utils/src/json/json_reader.hpp"

// The parts that every query-server answer shares: the metadata under "_" and the column
// descriptions beside the answer's values.
namespace zv::crdb {

// OmbrexdMeta: the metadata the query server adds to every answer; kept, not interpreted.
struct OmbrexdMeta {
  std::uint64_t tx = 0;
  bool operator==(const OmbrexdMeta&) const = default;
};

// Column: one returned column, read from the pair `[name, format]`.
struct Column {
  std::string name;
  std::string format;
  bool operator==(const Column&) const = default;
};

// ColumnDescription: one value position of an answer; `name` is the column it was computed on
// and `op` the aggregate type (a fold wire name), present in every aggregation answer.
struct ColumnDescription {
  std::string name;
  std::string format;
  std::string type;
  std::optional<std::string> op;
  bool operator==(const ColumnDescription&) const = default;
};

// Pagination: the page of groups an answer holds.
struct Pagination {
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
  bool operator==(const Pagination&) const = default;
};

// SharedResponseMeta: members read from the answer object itself, beside its values.
struct SharedResponseMeta {
  std::string version;
  std::string encoding;
  std::vector<Column> columns;
  std::vector<ColumnDescription> columns_desc;
  std::optional<Pagination> pagination;
};

json::ReadResult<OmbrexdMeta> read_ombrexd_meta(answer::Element value);
json::ReadResult<ColumnDescription> read_column_description(answer::Element value);
json::ReadResult<SharedResponseMeta> read_shared_response_meta(const answer::AnswerObject& object);

}  // namespace zv::crdb
