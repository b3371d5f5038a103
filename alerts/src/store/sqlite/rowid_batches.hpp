#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "alerts/src/store/alert_schedule_store.hpp"
#include "utils/src/error.hpp"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace zanvil::alerts::store::sqlite {

// RowidBatches: an UPDATE run over a table in ranges of rowids, one short write transaction
// each, so that a large table is worked through without holding the write lock for long.
struct RowidBatches {
  std::string_view table;
  // The UPDATE; its last two parameters are the range: "... rowid > ? AND rowid <= ?".
  std::string update;
  // The condition of the rows the UPDATE changes, to count them beforehand ("1" for all).
  std::string selects;
  std::int64_t batch_rows = 10'000;
};

// Binds the UPDATE's leading parameters and answers the index of the first range parameter.
using BindLeading = std::function<int(SQLite::Statement&)>;

// Runs the batches in rowid order and answers how many rows they changed; `progress` hears the
// changed rows so far and the count of selected rows after each batch.
zv::Result<std::int64_t> update_in_rowid_batches(SQLite::Database& conn,
                                                 const RowidBatches& batches,
                                                 const BindLeading& bind_leading,
                                                 const FillProgress& progress);

}  // namespace zanvil::alerts::store::sqlite
