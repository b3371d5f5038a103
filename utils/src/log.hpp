#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/src/error.hpp"

#include <fmt/format.h>

namespace spdlog {
class logger;
}

// The process-wide logger: every record has a target (the module path of its origin, such as
// "zanvil_alerts::implementation::retention") and a level, and passes one replaceable filter.
namespace zv::log {

enum class Level { Off = 0, Error, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);

// Filter decides which records are written: a default level and `target=level` directives;
// the longest directive whose target is a prefix of the record's target wins.
class Filter {
 public:
  // Parses "info", "warn,zanvil_alerts=debug", "zv_service::httpd=trace,error", ...
  static Result<Filter> parse(std::string_view expression);
  static Filter at_level(Level level);

  bool enabled(std::string_view target, Level level) const;
  Level max_level() const;
  std::string debug() const;  // e.g. Filter { default: info, directives: [a=debug] }

 private:
  struct Directive {
    std::string target;
    Level level;
  };
  Level default_level_ = Level::Info;
  std::vector<Directive> directives_;  // longest target first
};

// The live filter, replaced atomically while other threads log.
void set_filter(Filter filter);
std::shared_ptr<const Filter> current_filter();

// The output: standard error until the daemon's logger chooses otherwise.
void set_output(std::shared_ptr<spdlog::logger> output);
// A new standard-error output in the service's line format (the default output).
std::shared_ptr<spdlog::logger> make_stderr_output();
// Writes out what the output holds; needed before the process ends without unwinding.
void flush();

bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

template <class... Args>
void log(std::string_view target, Level level, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(target, level)) {
    write(target, level, fmt::format(format, std::forward<Args>(args)...));
  }
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(target, Level::Error, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(target, Level::Warn, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(target, Level::Info, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(target, Level::Debug, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(target, Level::Trace, format, std::forward<Args>(args)...);
}

// Record is one written log record, as seen by observers.
struct Record {
  std::string target;
  Level level;
  std::string message;
};

// LogCapture collects every record written while it lives (in addition to the normal
// output); tests use it to check what was logged.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> records() const;
  // Number of records whose message contains `text`.
  std::size_t count(std::string_view text) const;
  bool contains(std::string_view text) const { return count(text) > 0; }

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zv::log
