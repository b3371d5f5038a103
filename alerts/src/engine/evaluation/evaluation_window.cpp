/*
 * Forms an evaluation's time window and writes it into a query request. query_period checks the
 * range and floors both ends, saturating_u64 turns each end into the request's unsigned filter
 * value, and prepare_evaluation_request adds the two conditions and sets the priority and limits.
 * The window a request is prepared with comes from query_period.
 */
#include "alerts/src/engine/evaluation/evaluation_window.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "alerts/src/alert_errors.hpp"

#include <fmt/format.h>

namespace zanvil::alerts {
namespace {

zv::Error invalid_window(std::string what) {
  return zv::Error(alert_errors::InvalidFormatError{std::move(what)});
}

}  // namespace

zv::Result<EvaluationWindow> query_period(double now, double period) {
  const double start = now - period;
  const double end = now;
  // Catches overflowing input before the comparisons below: now = 1000 with an infinite period
  // gives start = -inf and is rejected here.
  if (!std::isfinite(start) || !std::isfinite(end)) {
    return std::unexpected(
        invalid_window(fmt::format("Query ranges must be finite. Got {} to {}", start, end)));
  }
  // A negative period lands here: now = 100 and period = -5 give start 105, which is past end 100.
  if (end < start) {
    return std::unexpected(invalid_window(fmt::format("start > end. Range {} to {}", start, end)));
  }
  if (start < 0) {
    return std::unexpected(invalid_window(fmt::format("Got a negative start: {}", start)));
  }
  // Flooring happens only after the checks: now = 100.7 and period = 60 give the window [40, 100].
  return EvaluationWindow{std::floor(start), std::floor(end)};
}

std::uint64_t saturating_u64(double value) {
  if (!(value > 0)) {  // NaN too
    return 0;
  }
  // 2^64 is exactly representable; anything at or above it does not fit.
  constexpr double kPastLargest = 18446744073709551616.0;
  if (value >= kPastLargest) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(value);
}

void prepare_evaluation_request(zv::crdb::Request& request, const EvaluationWindow& window) {
  // The window conditions join only the first filter group, so a request with several groups gets
  // the window in its first one alone.
  if (request.filter.empty()) {
    request.filter.emplace_back();
  }
  auto& conditions = request.filter.front()[std::string(kWindowColumn)];
  conditions.push_back({zv::crdb::FilterOp::AtLeast, saturating_u64(window.start)});
  conditions.push_back({zv::crdb::FilterOp::LessThan, saturating_u64(window.end)});
  if (!request.priority) {
    request.priority = zv::crdb::RequestPriority::Batch;
  }
  // Replaces any resource limits the alert's request already had.
  request.resource_limits = zv::crdb::ResourceLimits{.timeout_ms = kQueryTimeoutMs};
}

}  // namespace zanvil::alerts
