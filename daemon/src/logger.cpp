/*
 * Installs the process-wide logger. It picks a filter from SPDLOG_LEVEL or the configured level,
 * and an output: the systemd journal when testing mode is off and standard error is not a
 * terminal, otherwise standard error. install_logger, ensure_logger and reload_logger all take one
 * mutex. An atomic flag records that an install has happened, so that ensure_logger and
 * reload_logger can tell a first call from a later one. After the first install, reload_logger
 * only swaps the filter and never chooses the output again.
 */
#include "daemon/src/logger.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "utils/src/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/systemd_sink.h>

namespace zv::daemon {
namespace {

constexpr std::string_view kTarget = "zv_daemon::logger";
constexpr const char* kFilterEnvVar = "SPDLOG_LEVEL";
constexpr const char* kTestingEnvVar = "ZANVIL_SERVICE_TESTING";
constexpr std::string_view kJournalSocket = "/run/systemd/journal/socket";

// Serialises installs so that concurrent ensure_logger calls install once.
std::mutex install_mutex;

// The reload slot: filled by the first install and never emptied. Reloads go through the log
// facade's atomically replaced filter.
std::atomic<bool> reload_slot_filled{false};

// The environment wins only when its expression parses; otherwise config.level is used. For
// example, SPDLOG_LEVEL="very verbose" with level "error" gives "error".
log::Filter choose_filter(const LoggingConfig& config) {
  if (const char* env = std::getenv(kFilterEnvVar)) {
    if (auto filter = log::Filter::parse(env)) {
      return *std::move(filter);
    }
  }
  if (auto filter = log::Filter::parse(config.level)) {
    return *std::move(filter);
  }
  // Neither source parsed, so no filter can be chosen and fatal ends the process with this
  // message.
  fatal("Could not parse environment filter");
}

// Written straight to stderr rather than through the log facade, so the notice appears whichever
// output is chosen; the flush puts it ahead of any later record.
void print_notice(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

Error os_error(std::string_view what, int code) {
  return Error(std::generic_category().message(code)).context(std::string(what));
}

// The journal's client library drops records silently when its socket is missing, so reach
// the socket once here and treat any failure as "no journal".
Result<void> probe_journal_socket() {
  const std::string what = "connecting to journald socket " + std::string(kJournalSocket);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return fail(os_error(what, errno));
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // At most sizeof(sun_path) - 1 bytes are copied, and the zero-initialised address leaves the
  // path NUL-terminated.
  kJournalSocket.copy(address.sun_path, sizeof(address.sun_path) - 1);
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  // Saved before close, which could overwrite errno.
  const int connect_errno = errno;
  ::close(fd);
  if (rc != 0) {
    return fail(os_error(what, connect_errno));
  }
  return {};
}

// Records reach the journal as "target: message" with the priority of their level, under
// the program's name as syslog identifier.
Result<std::shared_ptr<spdlog::logger>> connect_journald() {
  // A failed probe returns its error, and choose_output then falls back to stderr.
  ZV_TRY(probe_journal_socket());
  const std::string identifier = program_invocation_short_name;
  auto output = std::make_shared<spdlog::logger>(
      identifier, std::make_shared<spdlog::sinks::systemd_sink_mt>(identifier, false));
  // Trace is the lowest level, so this spdlog logger itself drops nothing and only the facade's
  // filter decides.
  output->set_level(spdlog::level::trace);
  return output;
}

void choose_output() {
  // The journal is tried only when ZANVIL_SERVICE_TESTING is unset and stderr is not a terminal; a
  // terminal or testing mode goes straight to stderr.
  if (std::getenv(kTestingEnvVar) == nullptr && ::isatty(STDERR_FILENO) == 0) {
    auto journald = connect_journald();
    if (journald) {
      log::set_output(*std::move(journald));
      print_notice("Tracing to journald.\n");
      return;
    }
    print_notice("failed to connect to journald; defaulting to stderr. err=" +
                 journald.error().debug() + "\n");
  }
  log::set_output(log::make_stderr_output());
  print_notice("Tracing to stderr.\n");
}

// The caller holds install_mutex. Every call replaces both the filter and the output.
void install_locked(const LoggingConfig& config) {
  log::set_filter(choose_filter(config));
  reload_slot_filled.store(true);
  choose_output();
}

}  // namespace

// The moved-from guard is made inactive, so only one of the two flushes when destroyed.
LoggerGuard::LoggerGuard(LoggerGuard&& other) noexcept
    : active_(std::exchange(other.active_, false)) {}

LoggerGuard::~LoggerGuard() {
  if (active_) {
    log::flush();
  }
}

// Unlike ensure_logger, this does not check the flag: a second call installs again, replacing
// filter and output.
LoggerGuard install_logger(const LoggingConfig& config) {
  std::lock_guard lock(install_mutex);
  install_locked(config);
  return LoggerGuard();
}

void ensure_logger(const LoggingConfig& config) {
  std::lock_guard lock(install_mutex);
  if (!reload_slot_filled.load()) {
    install_locked(config);
  }
}

Result<void> reload_logger(const LoggingConfig& config) {
  {
    // The lock covers only the check-and-install; a first install returns without the reload
    // notice.
    std::unique_lock lock(install_mutex);
    if (!reload_slot_filled.load()) {
      install_locked(config);
      return {};
    }
  }
  // An invalid expression returns its error here, before set_filter, so the old filter stays live
  // and no "Reloading" record is written.
  log::Filter filter = ZV_TRY(log::Filter::parse(config.level));
  log::info(kTarget, "Reloading logging with filter={}", filter.debug());
  log::set_filter(std::move(filter));
  return {};
}

}  // namespace zv::daemon
