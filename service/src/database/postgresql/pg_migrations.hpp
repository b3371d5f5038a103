#pragma once

#include <filesystem>

#include "service/src/database/postgresql/pg_connection.hpp"
#include "utils/src/error.hpp"

namespace zv::service::postgresql {

// Runs every migration of `dir` not yet recorded in the bookkeeping table (the same table and
// version rules as SQLite's runner), in ascending version order, each in its own transaction
// together with its bookkeeping row. The whole run holds a session advisory lock, so nodes
// starting together apply each migration once: the second waits, then finds it recorded.
// A `dir` that is not a directory is skipped.
Result<void> apply_migrations(const std::filesystem::path& dir, PgConnection& conn);

}  // namespace zv::service::postgresql
