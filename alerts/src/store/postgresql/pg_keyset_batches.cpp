#include "alerts/src/store/postgresql/pg_keyset_batches.hpp"

#include <optional>

#include <fmt/format.h>

namespace zanvil::alerts::store::postgresql {
namespace {

using zv::service::postgresql::PgConnection;
using zv::service::postgresql::PgParams;
using zv::service::postgresql::PgResult;

// A key's values as text, in the order of its columns; PostgreSQL reads them back with casts.
using KeyValues = std::vector<std::string>;

// The key's columns, each followed by `suffix`: "notification_id DESC, target_id DESC".
std::string key_columns(const PgKeysetBatches& batches, std::string_view suffix = "") {
  std::string columns;
  for (const PgKeyColumn& column : batches.key) {
    columns += fmt::format("{}{}{}", columns.empty() ? "" : ", ", column.name, suffix);
  }
  return columns;
}

// "$3::bigint, $4::text": a key bound from parameter `first` on.
std::string key_placeholders(const PgKeysetBatches& batches, std::size_t first) {
  std::string placeholders;
  for (std::size_t i = 0; i < batches.key.size(); ++i) {
    placeholders += fmt::format("{}${}::{}", i == 0 ? "" : ", ", first + i, batches.key[i].type);
  }
  return placeholders;
}

// "(<key>) > (<bound key>) AND " when a batch went before; nothing for the first one.
std::string after_condition(const PgKeysetBatches& batches, const std::optional<KeyValues>& after,
                            std::size_t first) {
  if (!after) {
    return "";
  }
  return fmt::format("({}) > ({}) AND ", key_columns(batches), key_placeholders(batches, first));
}

void bind_key(PgParams& params, const std::optional<KeyValues>& key) {
  if (key) {
    for (const std::string& value : *key) {
      params.text(value);
    }
  }
}

zv::Result<std::int64_t> count_selected(PgConnection& conn, const PgKeysetBatches& batches) {
  const PgResult count = ZV_TRY(
      conn.execute(fmt::format("SELECT count(*) FROM {} WHERE {}", batches.table, batches.counts)));
  return count.integer(0, 0);
}

// The last key of the batch that starts after `after`; none past the end of the table.
zv::Result<std::optional<KeyValues>> batch_end(PgConnection& conn, const PgKeysetBatches& batches,
                                               const std::optional<KeyValues>& after) {
  const std::string sql = fmt::format(
      "SELECT {0} FROM (SELECT {0} FROM {1} WHERE {2}TRUE ORDER BY {0} LIMIT $1) AS batch "
      "ORDER BY {3} LIMIT 1",
      key_columns(batches), batches.table, after_condition(batches, after, 2),
      key_columns(batches, " DESC"));
  PgParams params;
  params.integer(batches.batch_rows);
  bind_key(params, after);
  const PgResult end = ZV_TRY(conn.execute(sql, params));
  if (end.rows() == 0) {
    return std::nullopt;
  }
  KeyValues key;
  for (int column = 0; column < end.columns(); ++column) {
    key.emplace_back(end.text(0, column));
  }
  return key;
}

// The rows of the batch after `after` up to `end` that the UPDATE changes.
zv::Result<std::int64_t> update_batch(PgConnection& conn, const PgKeysetBatches& batches,
                                      const PgParams& leading,
                                      const std::optional<KeyValues>& after, const KeyValues& end) {
  const std::size_t first_after = leading.size() + 1;
  const std::size_t first_end = first_after + (after ? batches.key.size() : 0);
  const std::string sql =
      fmt::format("UPDATE {} SET {} WHERE {}({}) <= ({}) AND ({})", batches.table, batches.set,
                  after_condition(batches, after, first_after), key_columns(batches),
                  key_placeholders(batches, first_end), batches.changes);
  PgParams params = leading;
  bind_key(params, after);
  bind_key(params, end);
  const PgResult updated = ZV_TRY(conn.execute(sql, params));
  return updated.affected_rows();
}

}  // namespace

zv::Result<std::int64_t> update_in_keyset_batches(PgConnection& conn,
                                                  const PgKeysetBatches& batches,
                                                  const PgParams& leading,
                                                  const FillProgress& progress) {
  const std::int64_t total = ZV_TRY(count_selected(conn, batches));
  std::int64_t done = 0;
  std::optional<KeyValues> after;
  while (true) {
    std::optional<KeyValues> end = ZV_TRY(batch_end(conn, batches, after));
    if (!end) {
      return done;
    }
    done += ZV_TRY(update_batch(conn, batches, leading, after, *end));
    progress(done, total);
    after = std::move(end);
  }
}

}  // namespace zanvil::alerts::store::postgresql
