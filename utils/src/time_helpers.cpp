/*
 * Parses and formats text durations, converts durations and instants to floating seconds, holds a
 * test override for the framework clock, and computes jittered sleeps. parse_duration_str builds a
 * DurationParser that walks the text once, reads number and unit pairs against the kUnits table,
 * and sums them in signed nanoseconds with overflow checks. format_duration picks the largest of
 * s, ms, us and ns that divides the value exactly. The Duration overloads of duration_jitter and
 * sleep_jitter convert to seconds and go through the double versions.
 */
#include "utils/src/time_helpers.hpp"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "utils/src/random_helpers.hpp"

#include <fmt/format.h>

namespace zv::utils {
namespace {

struct TimeUnit {
  std::string_view name;
  std::int64_t nanoseconds;
};

constexpr std::int64_t kSecond = 1'000'000'000;
// Spellings are compared exactly and case-sensitively, so "M" is months while "m" is minutes. A
// unit is the whole run of letters, so "ms" never matches "m" and the order of the table does not
// matter.
constexpr TimeUnit kUnits[] = {
    {"nanos", 1},
    {"nsec", 1},
    {"ns", 1},
    {"usec", 1'000},
    {"us", 1'000},
    {"millis", 1'000'000},
    {"msec", 1'000'000},
    {"ms", 1'000'000},
    {"seconds", kSecond},
    {"second", kSecond},
    {"secs", kSecond},
    {"sec", kSecond},
    {"s", kSecond},
    {"minutes", 60 * kSecond},
    {"minute", 60 * kSecond},
    {"mins", 60 * kSecond},
    {"min", 60 * kSecond},
    {"m", 60 * kSecond},
    {"hours", 3600 * kSecond},
    {"hour", 3600 * kSecond},
    {"hrs", 3600 * kSecond},
    {"hr", 3600 * kSecond},
    {"h", 3600 * kSecond},
    {"days", 86400 * kSecond},
    {"day", 86400 * kSecond},
    {"d", 86400 * kSecond},
    {"weeks", 604800 * kSecond},
    {"week", 604800 * kSecond},
    {"w", 604800 * kSecond},
    {"months", 2630016 * kSecond},
    {"month", 2630016 * kSecond},
    {"M", 2630016 * kSecond},
    {"years", 31557600 * kSecond},
    {"year", 31557600 * kSecond},
    {"y", 31557600 * kSecond},
};

bool is_blank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool is_digit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}
bool is_letter(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

// DurationParser walks the text once: number, optional blanks, unit, repeated.
class DurationParser {
 public:
  explicit DurationParser(std::string_view text) : text_(text) {}

  Result<Duration> parse() {
    skip_blanks();
    if (at_end()) {
      return fail("value was empty");
    }
    std::int64_t total = 0;
    while (!at_end()) {
      // Each pass reads one span: "1h 30m" gives 1 * 3600 s plus 30 * 60 s, a total of
      // 5,400,000,000,000 ns.
      const std::uint64_t number = ZV_TRY(parse_number());
      skip_blanks();
      const std::int64_t unit = ZV_TRY(parse_unit(number));
      std::int64_t span = 0;
      // The number is unsigned, so it is checked against the int64 range before the signed
      // multiply. The span and the running total are each checked for overflow.
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
          __builtin_mul_overflow(static_cast<std::int64_t>(number), unit, &span) ||
          __builtin_add_overflow(total, span, &total)) {
        return fail("number is too large");
      }
      skip_blanks();
    }
    return Duration(total);
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  void skip_blanks() {
    while (!at_end() && is_blank(text_[pos_])) {
      ++pos_;
    }
  }

  Result<std::uint64_t> parse_number() {
    // A letter where a number belongs gets its own message. Offsets count bytes from the start of
    // the text, blanks included, so " x" reports "expected number at 1".
    if (is_letter(text_[pos_])) {
      return fail(fmt::format("expected number at {}", pos_));
    }
    if (!is_digit(text_[pos_])) {
      return fail(fmt::format("invalid character at {}", pos_));
    }
    std::uint64_t number = 0;
    while (!at_end() && is_digit(text_[pos_])) {
      if (__builtin_mul_overflow(number, 10u, &number) ||
          __builtin_add_overflow(number, static_cast<std::uint64_t>(text_[pos_] - '0'), &number)) {
        return fail("number is too large");
      }
      ++pos_;
    }
    return number;
  }

  Result<std::int64_t> parse_unit(std::uint64_t number) {
    // "10" reports "time unit needed, for example 10sec or 10ms", and so does "10 5", because the
    // blanks are already skipped and a digit follows.
    if (at_end() || is_digit(text_[pos_])) {
      return fail(fmt::format("time unit needed, for example {0}sec or {0}ms", number));
    }
    if (!is_letter(text_[pos_])) {
      return fail(fmt::format("invalid character at {}", pos_));
    }
    const std::size_t start = pos_;
    while (!at_end() && is_letter(text_[pos_])) {
      ++pos_;
    }
    const std::string_view unit = text_.substr(start, pos_ - start);
    for (const TimeUnit& known : kUnits) {
      if (known.name == unit) {
        return known.nanoseconds;
      }
    }
    return fail(fmt::format(
        "unknown time unit \"{}\", supported units: ns, us, ms, sec, min, hours, days, weeks, "
        "months, years (and few variations)",
        unit));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::mutex time_override_mutex;
std::optional<Clock::time_point> time_override;

}  // namespace

Result<Duration> parse_duration_str(std::string_view text) {
  return DurationParser(text).parse();
}

json::ReadResult<Duration> read_duration(const json::Json& value) {
  if (!value.is_string()) {
    return std::unexpected(json::invalid_type(value, "a duration text such as \"10s\""));
  }
  auto duration = parse_duration_str(value.get_ref<const std::string&>());
  if (!duration) {
    return std::unexpected(json::ReadError(duration.error().message()));
  }
  return *duration;
}

std::string format_duration(Duration duration) {
  const std::int64_t ns = duration.count();
  // Zero divides evenly by a second, so it prints "0s". 90,000,000,000 ns prints "90s" and
  // 1,500,000,000 ns prints "1500ms".
  if (ns % kSecond == 0) {
    return fmt::format("{}s", ns / kSecond);
  }
  if (ns % 1'000'000 == 0) {
    return fmt::format("{}ms", ns / 1'000'000);
  }
  if (ns % 1'000 == 0) {
    return fmt::format("{}us", ns / 1'000);
  }
  return fmt::format("{}ns", ns);
}

double to_seconds(Duration duration) {
  // Whole seconds and the leftover nanoseconds are converted separately and then added:
  // 1,500,000,000 ns gives 1 + 0.5 = 1.5.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  return static_cast<double>(seconds.count()) +
         static_cast<double>((duration - seconds).count()) / 1e9;
}

double time_to_epoch_seconds(Clock::time_point instant) {
  const Duration since_epoch = instant.time_since_epoch();
  if (since_epoch.count() < 0) {
    fatal("Time went backwards");
  }
  return to_seconds(since_epoch);
}

double get_time() {
  return time_to_epoch_seconds(Clock::now());
}

Clock::time_point current_time() {
  // Outside test runs the override is never consulted. In test runs with no override set, the
  // clock stands still at one second after the epoch.
  if (std::getenv("ZANVIL_SERVICE_TESTING") == nullptr) {
    return Clock::now();
  }
  std::lock_guard lock(time_override_mutex);
  return time_override.value_or(Clock::time_point(std::chrono::seconds(1)));
}

void set_current_time_override(std::optional<Clock::time_point> instant) {
  std::lock_guard lock(time_override_mutex);
  time_override = instant;
}

Duration duration_jitter(double base_seconds, double jitter_seconds) {
  // A negative or NaN jitter (a computed one, say) means no jitter, not a stopped process.
  if (!(jitter_seconds > 0)) {
    jitter_seconds = 0;
  }
  double value = base_seconds + random_helpers::uniform_inclusive(0.0, jitter_seconds);
  // A NaN base survives the addition and would fail every comparison below. Mapping it to
  // MAX_SLEEP makes it end as Duration::max().
  if (std::isnan(value) || value > MAX_SLEEP) {
    value = MAX_SLEEP;
  }
  if (value <= 0) {
    return Duration::zero();
  }
  // The largest count of whole seconds that fits in Duration, rounded down by the integer
  // division. Any value at or past it, infinity included, returns the largest duration instead of
  // overflowing the conversion.
  constexpr double kMaxSeconds = static_cast<double>(Duration::max().count() / kSecond);
  if (value >= kMaxSeconds) {
    return Duration::max();
  }
  // 2.25 seconds splits into 2 whole seconds plus 250,000,000 ns.
  const double whole = std::floor(value);
  const auto nanos = static_cast<std::int64_t>((value - whole) * 1e9);
  return std::chrono::seconds(static_cast<std::int64_t>(whole)) + Duration(nanos);
}

Duration duration_jitter(Duration base, Duration jitter) {
  return duration_jitter(to_seconds(base), to_seconds(jitter));
}

void sleep_jitter(double base_seconds, double jitter_seconds) {
  std::this_thread::sleep_for(duration_jitter(base_seconds, jitter_seconds));
}

void sleep_jitter(Duration base, Duration jitter) {
  std::this_thread::sleep_for(duration_jitter(base, jitter));
}

}  // namespace zv::utils
