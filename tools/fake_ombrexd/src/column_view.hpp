#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crdb/src/request/virtual_column.hpp"
#include "tools/fake_ombrexd/src/column_schema.hpp"
#include "tools/fake_ombrexd/src/crash_table.hpp"
#include "utils/src/error.hpp"

namespace zv::fake_ombrexd {

// ColumnView: a column as a query sees it: a stored column, or a virtual column that quantizes
// a stored integer column. Every row has a key: the dictionary code of a text, or the integer
// itself (kUnsetInt when not set), so grouping and comparing never touch strings per row.
class ColumnView {
 public:
  static ColumnView stored(const CrashTable& table, const ColumnSchema& schema);
  // Buckets of `size` shifted by `offset`: the value becomes the start of its bucket.
  static ColumnView quantized(const CrashTable& table, std::string name,
                              const ColumnSchema& backing, std::uint64_t size, std::int64_t offset);

  ColumnKind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  std::string_view format() const { return format_; }
  std::string_view type() const { return type_; }

  std::uint64_t key(std::size_t row) const {
    if (kind_ == ColumnKind::String) {
      return codes_[row];
    }
    const std::uint64_t value = ints_[row];
    return size_ == 0 || value == kUnsetInt ? value : quantize(value);
  }
  bool is_set(std::uint64_t key) const {
    return kind_ == ColumnKind::String ? key != StringDictionary::kUnset : key != kUnsetInt;
  }
  // The text of a key as answers print it: the dictionary value or the decimal number; an
  // unset value prints as "".
  std::string render(std::uint64_t key) const;
  // The dictionary of a text column, else null.
  const StringDictionary* dictionary() const { return dictionary_; }

 private:
  ColumnView() = default;
  std::uint64_t quantize(std::uint64_t value) const;

  ColumnKind kind_ = ColumnKind::UnsignedInt;
  std::string name_;
  std::string_view format_;
  std::string_view type_;
  std::span<const std::uint32_t> codes_;
  std::span<const std::uint64_t> ints_;
  const StringDictionary* dictionary_ = nullptr;
  std::uint64_t size_ = 0;  // 0: not quantized
  std::int64_t offset_ = 0;
};

// ColumnSet: the columns one query may name: the stored ones and the query's virtual columns.
class ColumnSet {
 public:
  // Fails (an invalid-query ApiError) on a virtual column that shadows another column, has a
  // bucket size of 0 or is not backed by a stored integer column.
  static Result<ColumnSet> build(const CrashTable& table,
                                 std::span<const crdb::VirtualColumn> virtual_columns);

  // The column called `name`, or an invalid-query ApiError naming it.
  Result<const ColumnView*> find(std::string_view name) const;

 private:
  std::vector<ColumnView> columns_;
};

}  // namespace zv::fake_ombrexd
