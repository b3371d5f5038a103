#include "service/src/database/cached_statement.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zv::service {

CachedStatement::CachedStatement(SQLite::Database& conn, const std::string& sql) {
  if (StatementCache* cache = StatementCache::of(conn)) {
    slot_ = cache->borrow(sql);
  }
  if (slot_ != nullptr) {
    statement_ = slot_->statement.get();
  } else {
    owned_ = std::make_unique<SQLite::Statement>(conn, sql);
    statement_ = owned_.get();
  }
}

CachedStatement::~CachedStatement() {
  if (slot_ == nullptr) {
    return;
  }
  statement_->tryReset();
  try {
    statement_->clearBindings();  // the next user starts from unbound (NULL) parameters
  } catch (const SQLite::Exception&) {
    // sqlite3_clear_bindings cannot fail; nothing to recover here.
  }
  slot_->in_use = false;
}

}  // namespace zv::service
