/*
 * Stores one project's crash records column by column, sorted by receipt time. insert(records)
 * turns the texts into dictionary codes and passes EncodedRow values to insert(rows). That sorts
 * them, then appends them when none is older than the last stored row, or else rebuilds the table
 * through merge. window finds a time range by binary search over the timestamp column.
 */
#include "tools/fake_ombrexd/src/crash_table.hpp"

#include <algorithm>

namespace zv::fake_ombrexd {
namespace {

constexpr auto kTimestamp = static_cast<std::size_t>(IntColumnId::TimestampReceived);
constexpr auto kMemory = static_cast<std::size_t>(IntColumnId::MemoryUsed);

bool older(const EncodedRow& a, const EncodedRow& b) {
  return a.timestamp < b.timestamp;
}

}  // namespace

std::pair<std::size_t, std::size_t> CrashTable::window(std::uint64_t from, std::uint64_t to) const {
  const auto stamps = timestamps();
  // An empty or reversed range yields no rows.
  if (from >= to) {
    return {0, 0};
  }
  const auto first = std::ranges::lower_bound(stamps, from);
  // The second search starts at first, because with to > from its bound cannot lie before it.
  const auto last = std::lower_bound(first, stamps.end(), to);
  // For example, stamps 10, 20, 20, 30 and the window [20, 30) give {1, 3}.
  return {static_cast<std::size_t>(first - stamps.begin()),
          static_cast<std::size_t>(last - stamps.begin())};
}

void CrashTable::reserve(std::size_t rows) {
  for (auto& column : codes_) {
    column.reserve(rows);
  }
  for (auto& column : ints_) {
    column.reserve(rows);
  }
  object_ids_.reserve(rows);
}

void CrashTable::insert(std::vector<EncodedRow> rows) {
  if (rows.empty()) {
    return;
  }
  // stable_sort keeps rows with equal timestamps in the order they were given.
  std::ranges::stable_sort(rows, older);
  // A first row equal to the last stored stamp still takes the fast path, so new rows of that
  // second go after the stored ones.
  if (size() == 0 || rows.front().timestamp >= timestamps().back()) {
    for (const EncodedRow& row : rows) {
      append(row);
    }
    return;
  }
  merge(rows);
}

void CrashTable::insert(std::span<const CrashRecord> records) {
  std::vector<EncodedRow> rows;
  rows.reserve(records.size());
  for (const CrashRecord& record : records) {
    EncodedRow row{.timestamp = record.timestamp,
                   .memory_used = record.memory_used.value_or(kUnsetInt)};
    for (std::size_t column = 0; column < kStringColumnCount; ++column) {
      row.codes[column] = dictionaries_[column].intern(record.strings[column]);
    }
    rows.push_back(row);
  }
  insert(std::move(rows));
}

void CrashTable::append(const EncodedRow& row) {
  for (std::size_t column = 0; column < kStringColumnCount; ++column) {
    codes_[column].push_back(row.codes[column]);
  }
  ints_[kTimestamp].push_back(row.timestamp);
  ints_[kMemory].push_back(row.memory_used);
  // Object ids count arrivals, not time, so after a merge they are no longer in ascending order.
  object_ids_.push_back(next_object_id_++);
}

// Rebuilds every column as the merge of the stored rows and `rows` (both in time order); an
// older record arriving late is rare, so one linear pass over the table is cheap enough.
void CrashTable::merge(std::span<const EncodedRow> rows) {
  CrashTable merged;
  // The dictionaries are moved over, not rebuilt, so the stored codes and the codes already
  // interned for the new rows stay valid.
  merged.dictionaries_ = std::move(dictionaries_);
  merged.next_object_id_ = next_object_id_;
  merged.reserve(size() + rows.size());
  std::size_t stored = 0;
  auto added = rows.begin();
  const auto stamps = timestamps();
  while (stored < size() || added != rows.end()) {
    // On equal stamps the stored row goes first, so late rows of a second land after the stored
    // ones, as on the append path.
    if (added == rows.end() || (stored < size() && stamps[stored] <= added->timestamp)) {
      for (std::size_t column = 0; column < kStringColumnCount; ++column) {
        merged.codes_[column].push_back(codes_[column][stored]);
      }
      for (std::size_t column = 0; column < kIntColumnCount; ++column) {
        merged.ints_[column].push_back(ints_[column][stored]);
      }
      merged.object_ids_.push_back(object_ids_[stored]);
      ++stored;
    } else {
      // append gives the new row merged's next object id, which continues this table's counter.
      merged.append(*added++);
    }
  }
  *this = std::move(merged);
}

}  // namespace zv::fake_ombrexd
