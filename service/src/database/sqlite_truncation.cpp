#include "service/src/database/sqlite_truncation.hpp"

#include <string>
#include <utility>

#include "service/src/database/database_errors.hpp"
#include "utils/src/log.hpp"
#include "utils/src/thread_guard.hpp"
#include "utils/src/time_helpers.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zv::service {
namespace {

constexpr std::string_view kTarget = "zv_service::sqlite_truncation";

void report_wal_size(std::uintmax_t size) {
  log::debug(kTarget, "WAL size is {} bytes", size);
  if (size > kWalWarnBytes) {
    log::warn(kTarget,
              "WAL is more than {} bytes in size. Consider restarting the service to trigger "
              "PRAGMA wal_checkpoint(TRUNCATE) or manual sqlite intervention",
              size);
  }
}

}  // namespace

std::string_view to_string(TruncationMode mode) {
  return mode == TruncationMode::Truncate ? "Truncate" : "Passive";
}

Result<PragmaWalCheckpoint> truncate_sqlite(SQLite::Database& conn, TruncationMode mode) {
  const char* statement = mode == TruncationMode::Truncate ? "PRAGMA wal_checkpoint(TRUNCATE)"
                                                           : "PRAGMA wal_checkpoint(PASSIVE)";
  auto row = ZV_TRY(catch_sqlite([&] {
    SQLite::Statement query(conn, statement);
    if (!query.executeStep()) {
      throw SQLite::Exception("the checkpoint returned no row");
    }
    return PragmaWalCheckpoint{query.getColumn(0).getInt64(), query.getColumn(1).getInt64(),
                               query.getColumn(2).getInt64()};
  }));
  log::debug(kTarget, "Checkpointed database with mode {}. Busy={}, log={}", mode, row.busy,
             row.log);
  return row;
}

Result<std::uintmax_t> wal_size(const std::filesystem::path& wal_path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(wal_path, error);
  if (error == std::errc::no_such_file_or_directory) {
    return 0;
  }
  if (error) {
    return fail(
        Error(error.message()).context(fmt::format("reading the size of {}", wal_path.string())));
  }
  return size;
}

// The log lines spell it "Sqlite", as the documented texts do; keep them so.
void truncation_pass(SQLite::Database& conn, const std::filesystem::path& wal_path) {
  if (auto checkpoint = truncate_sqlite(conn, TruncationMode::Passive); !checkpoint) {
    log::warn(kTarget, "Sqlite truncation failed because {}", checkpoint.error());
  } else {
    if (checkpoint->busy == 1) {
      log::debug(kTarget, "Truncating Sqlite was blocked");
    }
    log::debug(kTarget, "Truncated {} WAL pages", checkpoint->checkpointed);
  }
  auto size = wal_size(wal_path);
  if (!size) {
    log::warn(kTarget, "Unable to get WAL size: {}", size.error().debug());
    return;
  }
  report_wal_size(*size);
}

Result<void> spawn_truncation_thread(std::filesystem::path database_path, SQLite::Database conn) {
  return utils::spawn_guarded_thread(
      "WAL truncation", [wal_path = std::filesystem::path(database_path.string() + "-wal"),
                         conn = std::move(conn)]() mutable {
        log::info(kTarget, "Sqlite truncation thread started");
        while (true) {
          utils::sleep_jitter(1.0, 0.5);
          truncation_pass(conn, wal_path);
        }
      });
}

}  // namespace zv::service
