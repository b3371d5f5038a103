/*
 * Runs WAL checkpoints on one SQLite connection and watches the size of the WAL file.
 * truncation_pass runs a passive checkpoint and reads the file size. When the size is past
 * truncate_above, it escalates to a TRUNCATE checkpoint with a bounded busy wait, then logs the
 * size. Each step only logs its failures. spawn_truncation_thread moves its own connection into a
 * detached thread that repeats the pass without end.
 */
#include "service/src/database/sqlite_truncation.hpp"

#include <string>
#include <utility>

#include "service/src/database/database_errors.hpp"
#include "utils/src/log.hpp"
#include "utils/src/thread_guard.hpp"
#include "utils/src/time_helpers.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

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

// The TRUNCATE checkpoint with a short busy wait: the connection otherwise has none, so that
// its passive checkpoints never wait.
Result<PragmaWalCheckpoint> truncate_with_busy_wait(SQLite::Database& conn,
                                                    std::chrono::milliseconds busy_wait) {
  // If setting the wait fails, the checkpoint is not tried at all.
  ZV_TRY(catch_sqlite([&] { conn.setBusyTimeout(static_cast<int>(busy_wait.count())); }));
  auto checkpoint = truncate_sqlite(conn, TruncationMode::Truncate);
  // Runs whether or not the checkpoint succeeded, restoring the zero wait; if it fails, its error
  // replaces the checkpoint result.
  ZV_TRY(catch_sqlite([&] { conn.setBusyTimeout(0); }));
  return checkpoint;
}

// Empties a WAL past the options' size; says at info what it did, with the sizes.
void escalate(SQLite::Database& conn, const std::filesystem::path& wal_path,
              std::uintmax_t size_before, const TruncationOptions& options) {
  auto checkpoint = truncate_with_busy_wait(conn, options.busy_wait);
  // Measured again so the log shows what the checkpoint achieved; a failed read prints as unknown.
  const auto size_after = wal_size(wal_path);
  const std::string after =
      size_after ? fmt::format("{} bytes", *size_after) : std::string("unknown");
  if (!checkpoint) {
    log::info(kTarget,
              "WAL of {} bytes is past {} bytes; TRUNCATE checkpoint failed ({}), WAL now {}",
              size_before, options.truncate_above, checkpoint.error(), after);
  } else if (checkpoint->busy != 0) {
    // A nonzero busy means readers kept the WAL from being emptied within busy_wait; nothing is
    // retried here, and the next pass checks the size again.
    log::info(kTarget,
              "WAL of {} bytes is past {} bytes; TRUNCATE checkpoint was blocked by other "
              "connections for {} ms and is tried again at the next pass; WAL now {}",
              size_before, options.truncate_above, options.busy_wait.count(), after);
  } else {
    log::info(kTarget, "WAL of {} bytes is past {} bytes; TRUNCATE checkpoint emptied it: {}",
              size_before, options.truncate_above, after);
  }
}

}  // namespace

std::string_view to_string(TruncationMode mode) {
  // Any value other than Truncate prints as Passive.
  return mode == TruncationMode::Truncate ? "Truncate" : "Passive";
}

Result<PragmaWalCheckpoint> truncate_sqlite(SQLite::Database& conn, TruncationMode mode) {
  const char* statement = mode == TruncationMode::Truncate ? "PRAGMA wal_checkpoint(TRUNCATE)"
                                                           : "PRAGMA wal_checkpoint(PASSIVE)";
  // Throwing inside catch_sqlite turns a missing row into the same error Result as a failed
  // statement.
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
  // A missing WAL file counts as empty, so the pass goes on without a warning.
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
void truncation_pass(SQLite::Database& conn, const std::filesystem::path& wal_path,
                     const TruncationOptions& options) {
  // A failed passive checkpoint is only logged; the size check still runs.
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
    // Without a size, neither the escalation nor the size report can run.
    return;
  }
  // With the default limit of 67,108,864 bytes, a WAL of 100,000,000 bytes gets the TRUNCATE
  // checkpoint and one of 50,000,000 bytes does not.
  if (*size > options.truncate_above) {
    escalate(conn, wal_path, *size, options);
  }
  // Reports the size read before any escalation, so a WAL just emptied is still logged, and
  // possibly warned about, at its earlier size.
  report_wal_size(*size);
}

Result<void> spawn_truncation_thread(std::filesystem::path database_path, SQLite::Database conn) {
  // The WAL path is the database path with -wal appended, as SQLite names it; the lambda owns the
  // connection and is mutable because truncation_pass needs it non-const.
  return utils::spawn_guarded_thread(
      "WAL truncation", [wal_path = std::filesystem::path(database_path.string() + "-wal"),
                         conn = std::move(conn)]() mutable {
        log::info(kTarget, "Sqlite truncation thread started");
        // The loop never ends, so the connection stays open for the life of the process.
        while (true) {
          utils::sleep_jitter(1.0, 0.5);
          // Runs with default TruncationOptions.
          truncation_pass(conn, wal_path);
        }
      });
}

}  // namespace zv::service
