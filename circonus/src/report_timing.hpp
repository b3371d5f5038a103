#pragma once

#include <cstdint>

#include "utils/src/time_helpers.hpp"

// When the reporter reports and how it stamps a report; times are seconds since the epoch,
// passed in so that the arithmetic is tested without waiting.
namespace zv::circonus {

// The wait after a report so that the next one starts on a whole minute counted from
// `start`, the first report's time. Never zero: a report that ends exactly on a boundary, or
// overran it, waits for the following one. Saturates at zero and at the largest duration.
utils::Duration next_report_wait(double start, double now);

// `now` in whole milliseconds, saturating at zero (also for NaN) and at the largest value.
std::uint64_t timestamp_millis(double now);

}  // namespace zv::circonus
