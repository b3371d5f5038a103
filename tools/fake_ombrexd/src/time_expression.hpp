#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "utils/src/error.hpp"
#include "utils/src/json/json_reader.hpp"

namespace zv::fake_ombrexd {

// TimeExpression: a moment of the data generator's settings: epoch seconds, or a time relative to
// when the server starts ("now", "now-24h", "now+10m"), so that a description stays useful
// on any day while tests can pin exact times.
class TimeExpression {
 public:
  static TimeExpression at(std::uint64_t epoch_seconds) { return TimeExpression(epoch_seconds); }
  static TimeExpression from_now(std::int64_t offset_seconds) {
    return TimeExpression(Offset{offset_seconds});
  }
  // "now", or "now" followed by "+" or "-" and a duration such as "1h 30m".
  static Result<TimeExpression> parse(std::string_view text);

  // Epoch seconds, with `now` for the relative forms (clamped at the epoch).
  std::uint64_t resolve(std::uint64_t now) const;

  bool operator==(const TimeExpression&) const = default;

 private:
  struct Offset {
    std::int64_t seconds = 0;
    bool operator==(const Offset&) const = default;
  };
  explicit TimeExpression(std::variant<std::uint64_t, Offset> value) : value_(value) {}

  std::variant<std::uint64_t, Offset> value_;
};

// An unsigned number of epoch seconds or the text form of TimeExpression::parse.
json::ReadResult<TimeExpression> read_time_expression(const json::Json& value);

}  // namespace zv::fake_ombrexd
