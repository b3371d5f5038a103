#pragma once

#include <cstdint>
#include <string_view>

#include "crdb/src/request/request.hpp"
#include "utils/src/error.hpp"

namespace zanvil::alerts {

// The column whose range an evaluation's window restricts.
inline constexpr std::string_view kWindowColumn = "timestamp.received";
// The execution limit the query server is given for an evaluation's query.
inline constexpr std::uint64_t kQueryTimeoutMs = 5000;

// EvaluationWindow: the evaluated time range in whole epoch seconds.
struct EvaluationWindow {
  double start = 0;
  double end = 0;
  bool operator==(const EvaluationWindow&) const = default;
};

// The window of length `period` that ends at `now`, both ends floored. A non-finite end, an
// end before the start or a negative start is InvalidFormatError.
zv::Result<EvaluationWindow> query_period(double now, double period);

// A float as the window's integer filter value: truncated, with NaN and negatives giving 0 and
// values past the 64-bit range the largest value.
std::uint64_t saturating_u64(double value);

// Restricts `request` to the window and sets how the query server runs it: the two window
// conditions join the first filter group (created when there is none) after any conditions the
// alert has on the column; a missing priority becomes batch; the execution limit is ours.
void prepare_evaluation_request(zv::crdb::Request& request, const EvaluationWindow& window);

}  // namespace zanvil::alerts
