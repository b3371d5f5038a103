/*
 * Tests the process-wide logger: how the filter is chosen, the output notices printed to stderr,
 * and reloads that succeed or fail. The fixture forces testing mode and clears SPDLOG_LEVEL, then
 * restores the saved filter and a stderr output after each test. Cases that need the logger never
 * to have been installed run as death tests in a child process, because the installed flag cannot
 * be reset.
 */
#include "daemon/src/logger.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "testsupport/src/scoped_env.hpp"
#include "utils/src/log.hpp"

#include <gtest/gtest.h>

namespace zv::daemon {
namespace {

using zv::testing::ScopedEnv;

constexpr std::string_view kTestTarget = "zv_daemon::tests";

// Turns an expected expression into the debug form that current_filter reports, so that each
// comparison is between parsed filters; value() requires the expression to parse.
std::string filter_debug(std::string_view expression) {
  return log::Filter::parse(expression).value().debug();
}

// LoggerTest runs with testing mode on and no SPDLOG_LEVEL; since the logger is process-wide,
// each test puts the filter and output back as it found them.
class LoggerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Restores the filter captured when the fixture was constructed, before the test installed
    // anything.
    log::set_filter(*previous_filter_);
    log::set_output(log::make_stderr_output());
  }

  // What install_logger prints to standard error (which is then not a terminal).
  static std::string install_capturing_stderr(const LoggingConfig& config) {
    ::testing::internal::CaptureStderr();
    { auto guard = install_logger(config); }
    // The guard is dropped inside the block above, so its flush has already happened when the
    // capture ends.
    return ::testing::internal::GetCapturedStderr();
  }

  std::shared_ptr<const log::Filter> previous_filter_ = log::current_filter();
  // Testing mode keeps every install on stderr unless a test clears it, and SPDLOG_LEVEL starts
  // absent so the configured level decides.
  ScopedEnv testing_{"ZANVIL_SERVICE_TESTING", "1"};
  ScopedEnv env_filter_{"SPDLOG_LEVEL", std::nullopt};
};

// FilterCase: the environment and configured level, and the filter expected from them.
struct FilterCase {
  std::string name;
  std::optional<std::string> env;
  std::string level;
  std::string expected;
};

TEST_F(LoggerTest, FilterComesFromTheEnvironmentWhenValidElseFromTheLevel) {
  // "very verbose" does not parse as a filter, so that case falls back to "error", as does the
  // case whose SPDLOG_LEVEL is set but empty.
  const FilterCase cases[] = {
      {"env wins over level", "debug", "warn", "debug"},
      {"env directives", "zv_daemon=trace,error", "info", "zv_daemon=trace,error"},
      {"no env", std::nullopt, "warn", "warn"},
      {"level directives", std::nullopt, "info,zanvil_alerts=debug", "info,zanvil_alerts=debug"},
      {"bad env falls back", "very verbose", "error", "error"},
      {"empty env falls back", "", "trace", "trace"},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets SPDLOG_LEVEL for this iteration only; nullopt leaves it unset.
    ScopedEnv env("SPDLOG_LEVEL", c.env);
    install_capturing_stderr({.level = c.level});
    EXPECT_EQ(log::current_filter()->debug(), filter_debug(c.expected));
  }
}

TEST_F(LoggerTest, InTestingModeOutputIsStandardErrorEvenWithoutATerminal) {
  ::testing::internal::CaptureStderr();
  {
    auto guard = install_logger({.level = "info"});
    log::info(kTestTarget, "written after install");
    // Debug is below the installed info filter, so this record must not appear.
    log::debug(kTestTarget, "filtered out");
  }
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(out.starts_with("Tracing to stderr.\n")) << out;
  EXPECT_NE(out.find(" info zv_daemon::tests: written after install\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("filtered out"), std::string::npos) << out;
  // In testing mode no journal connect is attempted, so neither the success notice nor the failure
  // notice is printed.
  EXPECT_EQ(out.find("journald"), std::string::npos) << out;
}

TEST_F(LoggerTest, WithoutATerminalOutsideTestingTheJournalIsTriedFirst) {
  // Clears testing mode for this test only, while stderr stays captured and so is not a terminal.
  ScopedEnv not_testing("ZANVIL_SERVICE_TESTING", std::nullopt);
  const std::string out = install_capturing_stderr({.level = "info"});
  struct stat socket_stat {};
  // The expected output depends on the host. With a journal socket present the probe succeeds;
  // without one, the connect error appears under "Caused by".
  if (::stat("/run/systemd/journal/socket", &socket_stat) == 0) {
    EXPECT_EQ(out, "Tracing to journald.\n");
    return;
  }
  EXPECT_TRUE(
      out.starts_with("failed to connect to journald; defaulting to stderr. err="
                      "connecting to journald socket /run/systemd/journal/socket\n\n"
                      "Caused by:\n    "))
      << out;
  EXPECT_TRUE(out.ends_with("\nTracing to stderr.\n")) << out;
}

TEST_F(LoggerTest, ReloadWithAnInvalidLevelFailsAndKeepsTheOldFilter) {
  install_capturing_stderr({.level = "info"});
  // Created after install, so it holds only records that pass the filter from here on.
  log::LogCapture capture;

  const auto reloaded = reload_logger({.level = "info,zv_daemon=loud"});

  ASSERT_FALSE(reloaded);
  EXPECT_NE(reloaded.error().message().find("zv_daemon=loud"), std::string::npos);
  EXPECT_EQ(log::current_filter()->debug(), filter_debug("info"));
  log::debug(kTestTarget, "debug after failed reload");
  log::info(kTestTarget, "info after failed reload");
  EXPECT_FALSE(capture.contains("debug after failed reload"));
  EXPECT_TRUE(capture.contains("info after failed reload"));
  // The failed parse returns before the info record, so no reload notice is logged.
  EXPECT_FALSE(capture.contains("Reloading logging"));
}

TEST_F(LoggerTest, ReloadReplacesTheFilterFromTheLevelAloneAndSaysSo) {
  install_capturing_stderr({.level = "info"});
  // Set after install to show that reload ignores SPDLOG_LEVEL: the trace record below is still
  // dropped.
  ScopedEnv env("SPDLOG_LEVEL", "trace");
  log::LogCapture capture;
  log::debug(kTestTarget, "debug before reload");

  ASSERT_TRUE(reload_logger({.level = "warn,zv_daemon::tests=debug"}));

  log::debug(kTestTarget, "debug after reload");
  log::trace(kTestTarget, "trace after reload");
  log::info("zv_other", "info elsewhere after reload");
  const auto records = capture.records();
  // "debug before reload" fails the old info filter, trace fails the directive, and zv_other's
  // info fails the new warn default, leaving the notice and one debug record.
  ASSERT_EQ(records.size(), 2u);
  // The notice is logged before set_filter, under the old "info" filter, so it passes even though
  // the new default is warn.
  EXPECT_EQ(records[0].target, "zv_daemon::logger");
  EXPECT_EQ(records[0].level, log::Level::Info);
  EXPECT_EQ(records[0].message,
            "Reloading logging with filter=" + filter_debug("warn,zv_daemon::tests=debug"));
  EXPECT_EQ(records[1].message, "debug after reload");
}

// LoggerDeathTest cases run in a fresh process each: whether the logger is installed is
// process-wide and never goes back.
class LoggerDeathTest : public LoggerTest {
 protected:
  // The threadsafe style re-runs the test binary for each death check, so every child starts with
  // the logger not installed.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LoggerDeathTest, NoValidFilterAnywhereIsFatal) {
  // SPDLOG_LEVEL is unset and "chatty" does not parse, so the first fallback has nothing to fall
  // back to.
  EXPECT_DEATH({ (void)install_logger({.level = "chatty"}); },
               "Could not parse environment filter");
  ScopedEnv env("SPDLOG_LEVEL", "noisy");
  // Both sources are now invalid: SPDLOG_LEVEL is "noisy" and the level is "x=y".
  EXPECT_DEATH({ (void)install_logger({.level = "x=y"}); }, "Could not parse environment filter");
}

TEST_F(LoggerDeathTest, ReloadBeforeInstallInstallsWithThatLevel) {
  // A reload before any install goes through install_locked. Exit code 0 confirms both success and
  // the debug filter, and the only stderr output is the install notice.
  EXPECT_EXIT(
      {
        const bool reloaded = reload_logger({.level = "debug"}).has_value();
        const bool is_debug = log::current_filter()->debug() == filter_debug("debug");
        std::_Exit(reloaded && is_debug ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^Tracing to stderr\\.\n$");
}

// The second ensure_logger sees the flag already set and does nothing, so the filter stays warn
// and only one notice is printed.
TEST_F(LoggerDeathTest, EnsureLoggerInstallsOnlyOnce) {
  EXPECT_EXIT(
      {
        ensure_logger({.level = "warn"});
        ensure_logger({.level = "trace"});
        std::_Exit(log::current_filter()->debug() == filter_debug("warn") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^Tracing to stderr\\.\n$");
}

}  // namespace
}  // namespace zv::daemon
