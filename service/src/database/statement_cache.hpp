#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace zv::service {

// StatementCache: the prepared statements of one pooled connection, kept by their SQL text so
// that work repeated on the connection skips compiling its statements again. It must be
// destroyed before its connection closes. Used through CachedStatement, by one thread at a time
// like the connection itself.
class StatementCache {
 public:
  // Beyond this many statements (SQL built with a varying number of parameters, for
  // instance), the statements not in use are dropped.
  static constexpr std::size_t kCapacity = 64;

  explicit StatementCache(SQLite::Database& conn);
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The cache of `conn`, or null when the connection has none (a plain connection).
  static StatementCache* of(const SQLite::Database& conn);

  // Slot: one cached statement and whether a CachedStatement holds it now.
  struct Slot {
    std::unique_ptr<SQLite::Statement> statement;
    bool in_use = false;
  };

  // The slot for `sql`, marked in use; null when its statement is already in use (the caller
  // then prepares one of its own). Throws like SQLite::Statement when `sql` does not compile.
  Slot* borrow(const std::string& sql);

  std::size_t size() const { return slots_.size(); }

 private:
  void drop_unused();

  SQLite::Database& conn_;
  std::unordered_map<std::string, Slot> slots_;
};

}  // namespace zv::service
