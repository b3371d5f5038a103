#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tools/fake_ombrexd/src/column_schema.hpp"
#include "tools/fake_ombrexd/src/string_dictionary.hpp"

namespace zv::fake_ombrexd {

// The stored value of an integer column that is not set; it cannot be stored as a value.
inline constexpr std::uint64_t kUnsetInt = std::numeric_limits<std::uint64_t>::max();

// CrashRecord: one record as a caller gives it; empty texts and an absent memory figure are
// not set.
struct CrashRecord {
  std::uint64_t timestamp = 0;
  std::array<std::string, kStringColumnCount> strings;  // by StringColumnId
  std::optional<std::uint64_t> memory_used;
};

// EncodedRow: one record whose texts are already codes of the table's dictionaries, which is
// how the generator adds records without building strings.
struct EncodedRow {
  std::uint64_t timestamp = 0;
  std::array<std::uint32_t, kStringColumnCount> codes{};  // by StringColumnId
  std::uint64_t memory_used = kUnsetInt;
};

// CrashTable: the crash records of one project, column by column, kept in `timestamp.received`
// order so that a time window is found by binary search. Texts are dictionary-encoded; every
// record also gets an object id, counted from 1 in the order records arrive.
class CrashTable {
 public:
  std::size_t size() const { return object_ids_.size(); }
  std::span<const std::uint64_t> ints(IntColumnId id) const {
    return ints_[static_cast<std::size_t>(id)];
  }
  std::span<const std::uint32_t> codes(StringColumnId id) const {
    return codes_[static_cast<std::size_t>(id)];
  }
  const StringDictionary& dictionary(StringColumnId id) const {
    return dictionaries_[static_cast<std::size_t>(id)];
  }
  StringDictionary& dictionary(StringColumnId id) {
    return dictionaries_[static_cast<std::size_t>(id)];
  }
  std::span<const std::uint64_t> object_ids() const { return object_ids_; }

  // The rows [first, last) received in [from, to).
  std::pair<std::size_t, std::size_t> window(std::uint64_t from, std::uint64_t to) const;

  void reserve(std::size_t rows);
  // Adds rows in any order; rows of one second keep their relative order.
  void insert(std::vector<EncodedRow> rows);
  // Encodes the records' texts in the dictionaries, then inserts them.
  void insert(std::span<const CrashRecord> records);

 private:
  void append(const EncodedRow& row);
  void merge(std::span<const EncodedRow> rows);
  std::span<const std::uint64_t> timestamps() const { return ints(IntColumnId::TimestampReceived); }

  std::array<StringDictionary, kStringColumnCount> dictionaries_;
  std::array<std::vector<std::uint32_t>, kStringColumnCount> codes_;
  std::array<std::vector<std::uint64_t>, kIntColumnCount> ints_;
  std::vector<std::uint64_t> object_ids_;
  std::uint64_t next_object_id_ = 1;
};

}  // namespace zv::fake_ombrexd
