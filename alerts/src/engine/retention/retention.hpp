#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "alerts/src/config.hpp"
#include "service/src/database/database.hpp"
#include "utils/src/error.hpp"
#include "utils/src/rate_limited_logging.hpp"

namespace SQLite {
class Database;
}

// The retention loop: deletes evaluations older than the configured age, a bounded batch per
// pass at a jittered pace, so that deleting never holds the database for long.
namespace zanvil::alerts::retention {

// Deletes at most `limit` evaluations (the database picks which) whose evaluated_at is
// strictly below the cut-off. Their notifications and delivery rows go with them (foreign
// keys).
inline constexpr std::string_view kDeleteStatement =
    "DELETE FROM alert_evaluations WHERE id in (select id from alert_evaluations where "
    "evaluated_at < ? limit ?)";

// RetentionLogLimiters: one limiter per log line of a pass, so that each line appears at most
// once a minute. The loop uses a process-wide set; tests pass their own.
struct RetentionLogLimiters {
  zv::utils::RateLimiter success;
  zv::utils::RateLimiter failure;
  zv::utils::RateLimiter duration;
  zv::utils::RateLimiter slow;
};

// Runs the deletion statement once; returns the number of evaluations deleted.
zv::Result<std::int64_t> delete_expired(SQLite::Database& conn, double cutoff, std::int32_t limit);

// MonotonicSeconds: a reading in seconds of a clock that never goes back, which a pass's
// duration is measured with; steady_seconds is the real one.
using MonotonicSeconds = std::function<double()>;
double steady_seconds();

// One pass at `now`: takes a pooled connection, deletes what has expired, logs the outcome
// and the duration (rate limited; a pass over a second also warns) and releases the
// connection. The result is returned for callers that want it; the loop only relies on the
// logging.
zv::Result<std::int64_t> retention_pass(const zv::service::Database& database,
                                        const RetentionConfig& config, double now,
                                        RetentionLogLimiters& limiters,
                                        const MonotonicSeconds& clock = steady_seconds);

// The thread body: an initial pause of 30 to 45 s, then passes separated by loop_interval plus
// up to loop_interval_jitter, forever.
[[noreturn]] void retention_loop(std::shared_ptr<const zv::service::Database> database,
                                 RetentionConfig config);

// Starts retention_loop on a detached thread.
void spawn(std::shared_ptr<const zv::service::Database> database, RetentionConfig config);

}  // namespace zanvil::alerts::retention
