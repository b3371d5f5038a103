#pragma once

#include <memory>
#include <string>

#include "service/src/database/statement_cache.hpp"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace zv::service {

// CachedStatement: a prepared statement for one use. On a pooled connection it is borrowed
// from the connection's StatementCache and reset and unbound when this handle goes (so it
// keeps no read snapshot open); otherwise it is prepared for this use alone. Constructing it
// throws like SQLite::Statement (run inside catch_sqlite).
class CachedStatement {
 public:
  CachedStatement(SQLite::Database& conn, const std::string& sql);
  ~CachedStatement();
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;

  SQLite::Statement& get() const { return *statement_; }
  SQLite::Statement& operator*() const { return get(); }
  SQLite::Statement* operator->() const { return statement_; }

 private:
  StatementCache::Slot* slot_ = nullptr;
  std::unique_ptr<SQLite::Statement> owned_;
  SQLite::Statement* statement_ = nullptr;
};

}  // namespace zv::service
