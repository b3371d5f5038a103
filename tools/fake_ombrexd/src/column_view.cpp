/*
 * Builds the columns one query can use. Stored views read dictionary codes or integers straight
 * from the CrashTable's spans, and a virtual view reuses its backing stored view with a bucket
 * size and offset added. ColumnSet::build adds every stored view first, then each virtual column
 * in order, checking each one against the views already added. ColumnSet::find returns pointers
 * into the set's vector, so they stay valid only while that set lives unchanged.
 */
#include "tools/fake_ombrexd/src/column_view.hpp"

#include <algorithm>
#include <utility>

#include "tools/fake_ombrexd/src/api_error.hpp"

#include <fmt/format.h>

namespace zv::fake_ombrexd {
namespace {

Result<ColumnView> virtual_column_view(const CrashTable& table, const ColumnSet& known,
                                       const crdb::VirtualColumn& column) {
  // The set so far holds every stored column and the earlier virtual ones, so a virtual column may
  // not repeat any of those names. find succeeding therefore means a clash.
  if (known.find(column.name)) {
    return fail(ApiError::invalid_query(
        fmt::format("virtual column '{}' has the name of another column", column.name)));
  }
  // std::get throws if the variant holds another alternative; only quantize columns are handled
  // here.
  const auto& quantize = std::get<crdb::QuantizeUintVirtualColumn>(column.column);
  const auto backing = find_column(quantize.backing_column);
  if (!backing || backing->kind != ColumnKind::UnsignedInt) {
    return fail(ApiError::invalid_query(
        fmt::format("virtual column '{}' needs a stored unsigned integer column, not '{}'",
                    column.name, quantize.backing_column)));
  }
  // A size of 0 would divide by zero in quantize, and ColumnView also reads size 0 as "not
  // quantized".
  if (quantize.size == 0) {
    return fail(ApiError::invalid_query(
        fmt::format("virtual column '{}' has a bucket size of 0", column.name)));
  }
  return ColumnView::quantized(table, column.name, *backing, quantize.size, quantize.offset);
}

}  // namespace

ColumnView ColumnView::stored(const CrashTable& table, const ColumnSchema& schema) {
  ColumnView view;
  view.kind_ = schema.kind;
  view.name_ = std::string(schema.name);
  view.format_ = schema.format;
  view.type_ = schema.type;
  if (schema.kind == ColumnKind::String) {
    const auto id = static_cast<StringColumnId>(schema.index);
    view.codes_ = table.codes(id);
    view.dictionary_ = &table.dictionary(id);
  } else {
    view.ints_ = table.ints(static_cast<IntColumnId>(schema.index));
  }
  return view;
}

ColumnView ColumnView::quantized(const CrashTable& table, std::string name,
                                 const ColumnSchema& backing, std::uint64_t size,
                                 std::int64_t offset) {
  // Starting from the backing stored view keeps its integer span, format and type; only the name,
  // size and offset are replaced.
  ColumnView view = stored(table, backing);
  view.name_ = std::move(name);
  view.size_ = size;
  view.offset_ = offset;
  return view;
}

std::string ColumnView::render(std::uint64_t key) const {
  if (!is_set(key)) {
    return "";
  }
  if (dictionary_ != nullptr) {
    return dictionary_->value(static_cast<std::uint32_t>(key));
  }
  return fmt::format("{}", key);
}

// The start of the value's bucket on the grid offset + k * size, kept within the stored
// range (below kUnsetInt, which means "not set").
std::uint64_t ColumnView::quantize(std::uint64_t value) const {
  // __int128 holds any uint64 minus any int64 without overflow. Example: size 10, offset 3, value
  // 1 gives shifted -2, a truncated bucket of 0 and a remainder of -2, so the bucket becomes -1
  // and the start is -7, which is then clamped to 0.
  const __int128 shifted = static_cast<__int128>(value) - offset_;
  const auto size = static_cast<__int128>(size_);
  __int128 bucket = shifted / size;
  if (shifted % size < 0) {
    bucket -= 1;  // floor, not truncation, below the offset
  }
  const __int128 start = bucket * size + offset_;
  // The clamp keeps a bucket start from ever equalling kUnsetInt, which would turn a set value
  // into "not set", and lifts starts below zero to 0.
  return static_cast<std::uint64_t>(
      std::clamp<__int128>(start, 0, static_cast<__int128>(kUnsetInt - 1)));
}

Result<ColumnSet> ColumnSet::build(const CrashTable& table,
                                   std::span<const crdb::VirtualColumn> virtual_columns) {
  ColumnSet set;
  set.columns_.reserve(kColumns.size() + virtual_columns.size());
  for (const ColumnSchema& schema : kColumns) {
    set.columns_.push_back(ColumnView::stored(table, schema));
  }
  for (const crdb::VirtualColumn& column : virtual_columns) {
    // The first bad virtual column ends the whole build with its ApiError, and no partial set is
    // returned.
    auto view = ZV_TRY(virtual_column_view(table, set, column));
    set.columns_.push_back(std::move(view));
  }
  return set;
}

Result<const ColumnView*> ColumnSet::find(std::string_view name) const {
  const auto found = std::ranges::find_if(
      columns_, [&](const ColumnView& column) { return column.name() == name; });
  if (found == columns_.end()) {
    return fail(ApiError::invalid_query(fmt::format("unknown column '{}'", name)));
  }
  return &*found;
}

}  // namespace zv::fake_ombrexd
