/*
 * Implements the process-wide logger. One lazily created, never destroyed state holds an
 * atomically swappable filter, an atomically swappable spdlog output and a list of capture
 * observers. Callers ask enabled() before formatting; write() then sends the record to the output
 * and, while any LogCapture lives, copies it into each capture under locks. Filter::parse turns a
 * comma-separated expression into a default level plus target directives sorted longest first, so
 * enabled() can stop at the first prefix match.
 */
#include "utils/src/log.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>

#include "utils/src/ascii_case.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace zv::log {
namespace {

// Indexed by Level's numeric value, so the order must stay Off, Error, Warn, Info, Debug, Trace;
// parse_level and level_name both rely on it.
constexpr std::string_view kLevelNames[] = {"off", "error", "warn", "info", "debug", "trace"};

std::optional<Level> parse_level(std::string_view text) {
  // Matching ignores case, and `warning` is another name for warn, so `WARNING` and `Warn` both
  // give Level::Warn.
  const std::string lower = utils::ascii_lower(text);
  if (lower == "warning") {
    return Level::Warn;
  }
  for (std::size_t i = 0; i < std::size(kLevelNames); ++i) {
    if (lower == kLevelNames[i]) {
      return static_cast<Level>(i);
    }
  }
  return std::nullopt;
}

bool is_target_char(char c) {
  // These characters cover module paths such as `zv_service::httpd`.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '.' ||
         c == '-';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error:
      return spdlog::level::err;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Info:
      return spdlog::level::info;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Off:
      break;
  }
  // Off and any value outside the enum reach spdlog's off level.
  return spdlog::level::off;
}

}  // namespace

std::shared_ptr<spdlog::logger> make_stderr_output() {
  auto output = std::make_shared<spdlog::logger>(
      "zanvil", std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
  // UTC timestamps with microseconds, then the level padded to five characters in colour.
  output->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %v", spdlog::pattern_time_type::utc);
  // The output passes everything; only Filter decides what is written.
  output->set_level(spdlog::level::trace);
  return output;
}

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<Record> records;
};

namespace {

// ProcessLogger holds the process-wide filter, output and capture observers.
struct ProcessLogger {
  std::atomic<std::shared_ptr<const Filter>> filter{
      std::make_shared<const Filter>(Filter::at_level(Level::Info))};
  std::atomic<std::shared_ptr<spdlog::logger>> output{make_stderr_output()};
  std::mutex observers_mutex;
  std::vector<std::shared_ptr<LogCapture::State>> observers;
  // Lets write() skip the observers mutex while no capture exists.
  std::atomic<bool> has_observers{false};
};

ProcessLogger& process_logger() {
  static ProcessLogger* logger = new ProcessLogger();  // never destroyed: detached threads log
  return *logger;
}

}  // namespace

std::string_view level_name(Level level) {
  return kLevelNames[static_cast<int>(level)];
}

Result<Filter> Filter::parse(std::string_view expression) {
  Filter filter;
  // The default starts at Off, so "zanvil_alerts=debug" logs only that target; a bare level such
  // as in "warn,zanvil_alerts=debug" sets the default to Warn.
  filter.default_level_ = Level::Off;
  bool any = false;
  std::string_view rest = expression;
  while (true) {
    const auto comma = rest.find(',');
    // Empty pieces, as in "info,," or a trailing comma, are skipped.
    const std::string_view directive = trim(rest.substr(0, comma));
    if (!directive.empty()) {
      any = true;
      const auto equals = directive.find('=');
      if (equals == std::string_view::npos) {
        const auto level = parse_level(directive);
        if (!level) {
          return fail(fmt::format("invalid filter directive '{}': not a level name", directive));
        }
        // A later bare level replaces an earlier one: "warn,info" gives info.
        filter.default_level_ = *level;
      } else {
        const std::string_view target = trim(directive.substr(0, equals));
        const auto level = parse_level(trim(directive.substr(equals + 1)));
        // The target is checked before the level, so "=debug" fails as a bad target.
        if (target.empty() || !std::ranges::all_of(target, is_target_char)) {
          return fail(fmt::format("invalid filter directive '{}': bad target", directive));
        }
        if (!level) {
          return fail(fmt::format("invalid filter directive '{}': bad level", directive));
        }
        filter.directives_.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(comma + 1);
  }
  // "" and " , " hold no directive and are rejected.
  if (!any) {
    return fail(fmt::format("invalid filter '{}': no directive", expression));
  }
  // The sort is stable, so of two directives with the same target, the one written first wins in
  // enabled().
  std::ranges::stable_sort(filter.directives_, [](const Directive& a, const Directive& b) {
    return a.target.size() > b.target.size();
  });
  return filter;
}

Filter Filter::at_level(Level level) {
  Filter filter;
  filter.default_level_ = level;
  return filter;
}

bool Filter::enabled(std::string_view target, Level level) const {
  for (const Directive& directive : directives_) {
    // Matching is by plain string prefix, so a directive for `zv` also covers `zv_service::httpd`;
    // since the longest target comes first, the most specific directive decides.
    if (target.starts_with(directive.target)) {
      // Levels grow more verbose as their numbers rise. A debug limit admits Info (3 <= 4) and
      // rejects Trace (5 > 4), and an Off limit admits no record.
      return level <= directive.level;
    }
  }
  return level <= default_level_;
}

Level Filter::max_level() const {
  // For "warn,zanvil_alerts=debug" this gives Debug.
  Level max = default_level_;
  for (const Directive& directive : directives_) {
    max = std::max(max, directive.level);
  }
  return max;
}

std::string Filter::debug() const {
  std::string out = fmt::format("Filter {{ default: {}, directives: [", level_name(default_level_));
  for (std::size_t i = 0; i < directives_.size(); ++i) {
    out += fmt::format("{}{}={}", i ? ", " : "", directives_[i].target,
                       level_name(directives_[i].level));
  }
  return out + "] }";
}

void set_filter(Filter filter) {
  // Threads that loaded the old filter keep it alive through their shared_ptr until they finish.
  process_logger().filter.store(std::make_shared<const Filter>(std::move(filter)));
}

std::shared_ptr<const Filter> current_filter() {
  return process_logger().filter.load();
}

void set_output(std::shared_ptr<spdlog::logger> output) {
  process_logger().output.store(std::move(output));
}

void flush() {
  process_logger().output.load()->flush();
}

bool enabled(std::string_view target, Level level) {
  return process_logger().filter.load()->enabled(target, level);
}

void write(std::string_view target, Level level, std::string_view message) {
  ProcessLogger& logger = process_logger();
  logger.output.load()->log(to_spdlog(level), "{}: {}", target, message);
  // This acquire pairs with the release in LogCapture. Locks are always taken in the order
  // observers_mutex, then each capture's mutex.
  if (logger.has_observers.load(std::memory_order_acquire)) {
    std::lock_guard lock(logger.observers_mutex);
    for (const auto& observer : logger.observers) {
      std::lock_guard records_lock(observer->mutex);
      observer->records.push_back({std::string(target), level, std::string(message)});
    }
  }
}

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  ProcessLogger& logger = process_logger();
  std::lock_guard lock(logger.observers_mutex);
  logger.observers.push_back(state_);
  logger.has_observers.store(true, std::memory_order_release);
}

LogCapture::~LogCapture() {
  ProcessLogger& logger = process_logger();
  std::lock_guard lock(logger.observers_mutex);
  std::erase(logger.observers, state_);
  // The flag is cleared once the last capture is gone, so write() returns to the lock-free path.
  logger.has_observers.store(!logger.observers.empty(), std::memory_order_release);
}

std::vector<Record> LogCapture::records() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy made under the lock, so callers read it without holding the lock.
  return state_->records;
}

std::size_t LogCapture::count(std::string_view text) const {
  std::lock_guard lock(state_->mutex);
  return std::ranges::count_if(state_->records, [&](const Record& record) {
    // A case-sensitive substring match; empty text counts every record.
    return record.message.find(text) != std::string::npos;
  });
}

}  // namespace zv::log
