/*
 * Looks up entries of the fixed kColumns table, either by their query name or by the kind and
 * index that a StringColumnId or IntColumnId stands for.
 */
#include "tools/fake_ombrexd/src/column_schema.hpp"

#include <algorithm>

namespace zv::fake_ombrexd {
namespace {

const ColumnSchema& find_by_index(ColumnKind kind, std::size_t index) {
  const auto* found = std::ranges::find_if(kColumns, [&](const ColumnSchema& column) {
    return column.kind == kind && column.index == index;
  });
  return *found;  // every id has an entry: the table above lists them all
}

}  // namespace

std::optional<ColumnSchema> find_column(std::string_view name) {
  const auto* found = std::ranges::find_if(
      kColumns, [&](const ColumnSchema& column) { return column.name == name; });
  // An unknown name gives nullopt rather than an error, so each caller chooses its own failure.
  if (found == kColumns.end()) {
    return std::nullopt;
  }
  return *found;
}

// The kind has to be part of the search because string and integer indexes overlap:
// StringColumnId::ErrorType and IntColumnId::TimestampReceived are both 0.
const ColumnSchema& column_schema(StringColumnId id) {
  return find_by_index(ColumnKind::String, static_cast<std::size_t>(id));
}

const ColumnSchema& column_schema(IntColumnId id) {
  return find_by_index(ColumnKind::UnsignedInt, static_cast<std::size_t>(id));
}

}  // namespace zv::fake_ombrexd
