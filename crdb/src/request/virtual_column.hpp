#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "utils/src/json/json_reader.hpp"

#include <nlohmann/json.hpp>

namespace zv::crdb {

// QuantizeUintVirtualColumn: buckets the unsigned integer values of `backing_column` into a grid
// of `size`-wide buckets shifted by `offset`.
struct QuantizeUintVirtualColumn {
  std::string backing_column;
  std::uint64_t size = 0;
  std::int64_t offset = 0;
  bool operator==(const QuantizeUintVirtualColumn&) const = default;
};

// VirtualColumnImpl: how the query server computes a virtual column; on the wire the case is
// named by its tag ("quantize_uint").
using VirtualColumnImpl = std::variant<QuantizeUintVirtualColumn>;

// VirtualColumn: a column computed by the query server for one query, usable under `name`.
// On the wire the implementation's tag is a key of the same object, beside `name` and `type`.
struct VirtualColumn {
  std::string name;
  std::string type;
  VirtualColumnImpl column;
  bool operator==(const VirtualColumn&) const = default;
};

json::ReadResult<VirtualColumn> read_virtual_column(const json::Json& value);

// `{"name":…,"type":…,"quantize_uint":{"backing_column":…,"size":N,"offset":N}}`
nlohmann::ordered_json to_json(const VirtualColumn& column);

}  // namespace zv::crdb
