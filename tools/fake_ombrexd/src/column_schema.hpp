#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zv::fake_ombrexd {

// ColumnKind: how a column's values are stored and compared.
enum class ColumnKind : std::uint8_t { UnsignedInt, String };

// StringColumnId: the dictionary-encoded text columns of a crash record.
enum class StringColumnId : std::uint8_t { ErrorType, Application, Version, Fingerprint, Hostname };
inline constexpr std::size_t kStringColumnCount = 5;

// IntColumnId: the unsigned integer columns of a crash record.
enum class IntColumnId : std::uint8_t { TimestampReceived, MemoryUsed };
inline constexpr std::size_t kIntColumnCount = 2;

// ColumnSchema: one stored column: its name in queries, its kind and how answers describe it
// (the `format` and `type` of column and factor descriptions).
struct ColumnSchema {
  std::string_view name;
  ColumnKind kind;
  std::size_t index;  // the StringColumnId or IntColumnId
  std::string_view format;
  std::string_view type;
};

inline constexpr std::string_view kTimestampColumn = "timestamp.received";

inline constexpr std::array<ColumnSchema, kStringColumnCount + kIntColumnCount> kColumns = {{
    {kTimestampColumn, ColumnKind::UnsignedInt,
     static_cast<std::size_t>(IntColumnId::TimestampReceived), "seconds", "uint64"},
    {"error.type", ColumnKind::String, static_cast<std::size_t>(StringColumnId::ErrorType), "none",
     "dictionary"},
    {"application", ColumnKind::String, static_cast<std::size_t>(StringColumnId::Application),
     "none", "dictionary"},
    {"version", ColumnKind::String, static_cast<std::size_t>(StringColumnId::Version), "none",
     "dictionary"},
    {"fingerprint", ColumnKind::String, static_cast<std::size_t>(StringColumnId::Fingerprint),
     "sha256", "dictionary"},
    {"hostname", ColumnKind::String, static_cast<std::size_t>(StringColumnId::Hostname), "none",
     "dictionary"},
    {"memory.used", ColumnKind::UnsignedInt, static_cast<std::size_t>(IntColumnId::MemoryUsed),
     "bytes", "uint64"},
}};

// The stored column called `name`, if there is one.
std::optional<ColumnSchema> find_column(std::string_view name);

// The schema entry of a string or integer column.
const ColumnSchema& column_schema(StringColumnId id);
const ColumnSchema& column_schema(IntColumnId id);

}  // namespace zv::fake_ombrexd
