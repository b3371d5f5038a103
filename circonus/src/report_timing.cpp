/*
 * Computes report waits and timestamps from floating-point seconds, saturating every conversion to
 * an integer so that NaN, negative or huge input never reaches an out-of-range cast.
 */
#include "circonus/src/report_timing.hpp"

#include <cmath>
#include <limits>

namespace zv::circonus {
namespace {

constexpr double kReportPeriod = 60.0;

utils::Duration saturating_duration(double seconds) {
  // The negated comparison also sends NaN to zero.
  if (!(seconds > 0)) {
    return utils::Duration::zero();
  }
  // Rounded up, so that a positive wait never becomes no wait at all.
  const double nanos = std::ceil(seconds * 1e9);
  if (nanos >= static_cast<double>(utils::Duration::max().count())) {
    return utils::Duration::max();
  }
  return utils::Duration(static_cast<utils::Duration::rep>(nanos));
}

}  // namespace

utils::Duration next_report_wait(double start, double now) {
  // This rounds up to the next multiple of the period after start. With start 100 and now 130.5,
  // ceil(30.5/60) is 1, giving 160 − 130.5 = 29.5 s; with now 160 the wait is 0, so it becomes 60.
  double wait = std::ceil((now - start) / kReportPeriod) * kReportPeriod + start - now;
  if (wait <= 0) {
    wait += kReportPeriod;
  }
  return saturating_duration(wait);
}

std::uint64_t timestamp_millis(double now) {
  const double millis = now * 1000.0;
  if (!(millis > 0)) {
    return 0;
  }
  if (millis >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(millis);
}

}  // namespace zv::circonus
