#pragma once

namespace SQLite {
class Database;
}

namespace zv::service {

// True while the connection has a transaction open (SQLite is out of autocommit mode), whether
// opened by us or left open by a statement of its own.
bool in_transaction(const SQLite::Database& conn);

}  // namespace zv::service
