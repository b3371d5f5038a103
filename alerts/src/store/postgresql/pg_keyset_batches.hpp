#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/src/store/alert_schedule_store.hpp"
#include "service/src/database/postgresql/pg_connection.hpp"
#include "utils/src/error.hpp"

namespace zanvil::alerts::store::postgresql {

// PgKeyColumn: a column of a table's primary key, with the type its bound values are cast to.
struct PgKeyColumn {
  std::string_view name;
  std::string_view type;
};

// PgKeysetBatches: an UPDATE run over a table in batches of its primary key, in key order, one
// statement (so one short transaction) per batch, so that a large table is worked through
// without locking every row it changes at once. PostgreSQL has no rowid: the batches are ranges
// of the key, which its index serves in order.
struct PgKeysetBatches {
  std::string_view table;
  std::vector<PgKeyColumn> key;
  // What the UPDATE sets ("next_due = ..."), over the leading parameters $1, $2, ...
  std::string set;
  // The condition of the rows the UPDATE changes ("TRUE" for all); no parameters.
  std::string changes;
  // The condition of the rows counted beforehand as the total the progress reports; no
  // parameters.
  std::string counts;
  std::int64_t batch_rows = 10'000;
};

// Runs the batches and answers how many rows they changed; `progress` hears the changed rows so
// far and the total counted beforehand after each batch. `leading` are the values of the
// parameters that `set` uses.
zv::Result<std::int64_t> update_in_keyset_batches(zv::service::postgresql::PgConnection& conn,
                                                  const PgKeysetBatches& batches,
                                                  const zv::service::postgresql::PgParams& leading,
                                                  const FillProgress& progress);

}  // namespace zanvil::alerts::store::postgresql
