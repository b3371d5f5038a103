/*
 * Parses and resolves points in time, given either as an absolute epoch second or as a text offset
 * from now, and reads them from JSON.
 */
#include "tools/fake_ombrexd/src/time_expression.hpp"

#include <algorithm>
#include <chrono>

#include "utils/src/time_helpers.hpp"

namespace zv::fake_ombrexd {
namespace {

constexpr std::string_view kNow = "now";
constexpr std::string_view kExpected =
    "epoch seconds or \"now\", \"now-<duration>\", \"now+<duration>\"";

}  // namespace

Result<TimeExpression> TimeExpression::parse(std::string_view text) {
  // parse() handles only the "now" forms; epoch seconds arrive as JSON numbers through
  // read_time_expression().
  if (!text.starts_with(kNow)) {
    return fail(std::string("expected ") + std::string(kExpected));
  }
  const std::string_view rest = text.substr(kNow.size());
  if (rest.empty()) {
    return from_now(0);
  }
  if (rest[0] != '+' && rest[0] != '-') {
    return fail(std::string("expected ") + std::string(kExpected));
  }
  const utils::Duration duration = ZV_TRY(utils::parse_duration_str(rest.substr(1)));
  // The duration is truncated to whole seconds.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  return from_now(rest[0] == '-' ? -seconds : seconds);
}

std::uint64_t TimeExpression::resolve(std::uint64_t now) const {
  if (const auto* epoch = std::get_if<std::uint64_t>(&value_)) {
    return *epoch;
  }
  const std::int64_t offset = std::get<Offset>(value_).seconds;
  if (offset < 0) {
    const auto back = static_cast<std::uint64_t>(-offset);
    // A point before the epoch clamps to 0: an offset of -300 with now at 100 resolves to 0.
    return now > back ? now - back : 0;
  }
  return now + static_cast<std::uint64_t>(offset);
}

json::ReadResult<TimeExpression> read_time_expression(const json::Json& value) {
  // Only unsigned JSON numbers count as epoch seconds; negative or fractional numbers fall through
  // to the invalid-type error.
  if (value.is_number_unsigned()) {
    return TimeExpression::at(value.get<std::uint64_t>());
  }
  if (!value.is_string()) {
    return std::unexpected(json::invalid_type(value, kExpected));
  }
  auto expression = TimeExpression::parse(value.get<std::string>());
  if (!expression) {
    return std::unexpected(json::invalid_value(value, expression.error().message()));
  }
  return *expression;
}

}  // namespace zv::fake_ombrexd
