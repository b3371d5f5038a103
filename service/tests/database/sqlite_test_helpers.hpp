#pragma once

#include <cstdint>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

// Small reads and writes that the database tests share.
namespace zv::service::test {

// The first column of the first row of `sql`.
inline std::int64_t query_int(SQLite::Database& conn, const std::string& sql) {
  SQLite::Statement query(conn, sql);
  query.executeStep();
  return query.getColumn(0).getInt64();
}

inline std::string query_text(SQLite::Database& conn, const std::string& sql) {
  SQLite::Statement query(conn, sql);
  query.executeStep();
  return query.getColumn(0).getString();
}

inline bool table_exists(SQLite::Database& conn, const std::string& table) {
  SQLite::Statement query(conn,
                          "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
  query.bind(1, table);
  query.executeStep();
  return query.getColumn(0).getInt64() == 1;
}

// A plain read-write connection, as the start-up code opens them.
inline SQLite::Database open_plain(const std::string& filename, int busy_timeout_ms = 0) {
  return SQLite::Database(filename, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, busy_timeout_ms);
}

}  // namespace zv::service::test
