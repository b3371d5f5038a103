#pragma once

#include "daemon/src/logging_config.hpp"
#include "utils/src/error.hpp"

// The process-wide logger: one replaceable filter, written to the system journal when standard
// error is not a terminal, else to standard error.
namespace zv::daemon {

// LoggerGuard is returned by install_logger; dropping it writes out whatever the log output
// still holds, so a program that keeps it until main returns loses no records.
class [[nodiscard]] LoggerGuard {
 public:
  LoggerGuard() = default;
  LoggerGuard(LoggerGuard&& other) noexcept;
  LoggerGuard& operator=(LoggerGuard&& other) = delete;
  LoggerGuard(const LoggerGuard&) = delete;
  LoggerGuard& operator=(const LoggerGuard&) = delete;
  ~LoggerGuard();

 private:
  bool active_ = true;
};

// Chooses the filter (SPDLOG_LEVEL if set and valid, else `config.level`; neither valid is
// fatal) and the output, and marks the logger installed.
LoggerGuard install_logger(const LoggingConfig& config);

// Installs the logger unless it already is.
void ensure_logger(const LoggingConfig& config);

// Replaces the live filter with `config.level` (SPDLOG_LEVEL is not consulted). An invalid
// expression is returned and the old filter stays. Before any install, installs instead.
Result<void> reload_logger(const LoggingConfig& config);

}  // namespace zv::daemon
