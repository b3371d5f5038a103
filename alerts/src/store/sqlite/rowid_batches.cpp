/*
 * Applies a large UPDATE over consecutive rowid ranges, committing each range in its own short
 * immediate transaction. The rows the UPDATE selects are counted once up front, for progress only.
 * Each round then finds where the next batch of batch_rows rowids ends, binds the range after the
 * caller's leading parameters and runs the UPDATE. The loop stops when no rowid lies beyond the
 * last range.
 */
#include "alerts/src/store/sqlite/rowid_batches.hpp"

#include <limits>
#include <optional>

#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/transaction.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace zanvil::alerts::store::sqlite {
namespace {

using zv::service::CachedStatement;

// The total is only passed to progress; it is taken before any batch runs and plays no part in
// when the loop stops.
std::int64_t count_selected(SQLite::Database& conn, const RowidBatches& batches) {
  CachedStatement count(
      conn, fmt::format("SELECT count(*) FROM {} WHERE {}", batches.table, batches.selects));
  count->executeStep();
  return count->getColumn(0).getInt64();
}

// The last rowid of the batch that starts after `after`; nullopt past the end of the table.
std::optional<std::int64_t> batch_end(SQLite::Database& conn, const RowidBatches& batches,
                                      std::int64_t after) {
  // The batch ends at the batch_rows-th existing rowid after `after`, so a batch covers that many
  // rows even when rowids have gaps: rowids 1, 2, 5, 9 with batch_rows 3 and after at the minimum
  // give an end of 5.
  CachedStatement end(conn, fmt::format("SELECT max(rowid) FROM (SELECT rowid FROM {} WHERE "
                                        "rowid > ? ORDER BY rowid LIMIT ?)",
                                        batches.table));
  zv::service::bind_values(*end, after, batches.batch_rows);
  end->executeStep();
  // max over no rows is NULL, meaning no rowid lies beyond `after` and the whole table has been
  // covered.
  if (end->getColumn(0).isNull()) {
    return std::nullopt;
  }
  return end->getColumn(0).getInt64();
}

}  // namespace

zv::Result<std::int64_t> update_in_rowid_batches(SQLite::Database& conn,
                                                 const RowidBatches& batches,
                                                 const BindLeading& bind_leading,
                                                 const FillProgress& progress) {
  const std::int64_t total =
      ZV_TRY(zv::service::catch_sqlite([&] { return count_selected(conn, batches); }));
  std::int64_t done = 0;
  // Starting below every possible rowid lets the first range take in the smallest rowid, even a
  // negative one.
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  while (true) {
    const auto end =
        ZV_TRY(zv::service::catch_sqlite([&] { return batch_end(conn, batches, after); }));
    if (!end) {
      return done;
    }
    done += ZV_TRY(
        zv::service::with_transaction(conn, zv::service::TransactionBehavior::Immediate,
                                      [&](SQLite::Database& tx) -> zv::Result<std::int64_t> {
                                        CachedStatement update(tx, batches.update);
                                        // bind_leading answers where the range parameters start,
                                        // so the range (after, end] is bound correctly whatever
                                        // number of other parameters the UPDATE has.
                                        const int first_range = bind_leading(*update);
                                        zv::service::bind_value(*update, first_range, after);
                                        zv::service::bind_value(*update, first_range + 1, *end);
                                        // exec answers the rows changed in this batch, which can
                                        // be fewer than batch_rows when the UPDATE's own condition
                                        // skips some rows.
                                        return update->exec();
                                      }));
    progress(done, total);
    // The next batch starts right after this one's last rowid, so no row is visited twice.
    after = *end;
  }
}

}  // namespace zanvil::alerts::store::sqlite
