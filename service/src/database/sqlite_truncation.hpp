#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "utils/src/error.hpp"

#include <fmt/format.h>

namespace SQLite {
class Database;
}

// Keeping the SQLite write-ahead log small: checkpoints and the background thread that runs
// them.
namespace zv::service {

// TruncationMode: how hard a checkpoint tries. Passive never waits for other connections;
// Truncate also empties the WAL file, which needs them all to be idle (start-up only).
enum class TruncationMode { Passive = 0, Truncate = 1 };

std::string_view to_string(TruncationMode mode);

// PragmaWalCheckpoint: the row a checkpoint statement returns.
struct PragmaWalCheckpoint {
  std::int64_t busy = 0;  // 1 when other connections kept the checkpoint from completing
  std::int64_t log = 0;   // pages in the WAL
  std::int64_t checkpointed = 0;
};

// A WAL above this size is reported.
inline constexpr std::uintmax_t kWalWarnBytes = 1'073'741'824;

// TruncationOptions: when the thread escalates from passive checkpoints to a TRUNCATE one.
// Under steady load some reader always holds a snapshot and passive checkpoints never let the
// WAL restart, so past `truncate_above` bytes the thread waits (at most `busy_wait`) for the
// readers to leave the WAL and empties it; a checkpoint that could not finish is tried again
// at the next pass.
struct TruncationOptions {
  std::uintmax_t truncate_above = 64ull * 1024 * 1024;
  std::chrono::milliseconds busy_wait{200};
};

Result<PragmaWalCheckpoint> truncate_sqlite(SQLite::Database& conn, TruncationMode mode);

// The size of the WAL file; 0 when it does not exist.
Result<std::uintmax_t> wal_size(const std::filesystem::path& wal_path);

// One pass of the truncation thread without its pause: a passive checkpoint, the TRUNCATE
// checkpoint when the WAL is past the options' size, then the WAL size check. Every failure is
// logged; none ends the thread.
void truncation_pass(SQLite::Database& conn, const std::filesystem::path& wal_path,
                     const TruncationOptions& options = {});

// Starts the detached thread that runs truncation_pass every 1 to 1.5 s for the life of the
// process, on its own connection; an error when the thread cannot be created.
Result<void> spawn_truncation_thread(std::filesystem::path database_path, SQLite::Database conn);

}  // namespace zv::service

template <>
struct fmt::formatter<zv::service::TruncationMode> : fmt::formatter<std::string_view> {
  auto format(zv::service::TruncationMode mode, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(zv::service::to_string(mode), ctx);
  }
};
