// Runs the built zanvil-alerts executable the way a service manager would and checks what it
// prints, what it serves and how it exits.

#include <signal.h>

#include <chrono>
#include <optional>
#include <thread>

#include "testsupport/src/curl_client.hpp"
#include "testsupport/src/recording_http_server.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "testsupport/src/wait_until.hpp"
#include "utils/src/process_helpers/child_process.hpp"
#include "utils/src/process_helpers/run_with_timeout.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

namespace ph = zv::utils::process_helpers;
using namespace std::chrono_literals;
using zv::testing::TempDir;

// ProgramRun: the outcome of one run of the program.
struct ProgramRun {
  ph::ExitStatus status;
  std::string stderr_text;
};

class Program : public ::testing::Test {
 protected:
  Program() : port_(zv::testing::unused_loopback_port()) {
    dir_.write("descriptor.json",
               fmt::format(R"({{"name": "alerts", "server": "http://127.0.0.1:{}",
        "secret": "s", "resource": "/api/alerts", "proxy": true, "enabled": true}})",
                           port_));
  }

  ph::Command command(std::string_view config_text,
                      const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const auto config = dir_.write("alerts.conf", config_text);
    std::filesystem::remove(stderr_path());
    ph::Command command(ZV_BINARY_DIR "/alerts/zanvil-alerts");
    command.env("ZANVIL_SERVICE_CONFIG_PATH", config.string())
        .env("ZANVIL_SERVICE_DATA_PATH", data_root().string())
        .env("ZANVIL_SERVICE_DESCRIPTOR_PATH", (dir_ / "descriptor.json").string())
        .env("MIGRATIONS_PREFIX", ZV_SOURCE_DIR "/migrations")
        .env("ZANVIL_SERVICE_TESTING", "1")
        .env_remove("ZANVIL_ALERTS_DISABLE_RETENTION")
        .env_remove("SPDLOG_LEVEL")
        .stdout_to(ph::stdio::Null{})
        .stderr_to(ph::stdio::AppendToFile{stderr_path()});
    for (const auto& [key, value] : env) {
      command.env(key, value);
    }
    return command;
  }

  // Runs a program that is expected to stop by itself (a failed start-up).
  ProgramRun run_to_exit(std::string_view config_text) {
    auto status = ph::run_with_timeout(command(config_text), 20s);
    EXPECT_TRUE(status) << status.error().debug();
    return {status.value_or(ph::ExitStatus::exited(-1)), stderr_text()};
  }

  // Starts the program and waits until it serves its status page.
  ph::ChildProcess start_serving(std::string_view config_text,
                                 const std::vector<std::pair<std::string, std::string>>& env = {}) {
    auto child = ph::ChildProcess::spawn(command(config_text, env));
    EXPECT_TRUE(child) << child.error().debug();
    if (!zv::testing::wait_until([&] { return get_status().status == 200; }, 20s)) {
      ADD_FAILURE() << "the program did not start serving\n" << stderr_text();
    }
    return std::move(*child);
  }

  // Sends `signal_number` and waits for the process to end.
  ph::ExitStatus stop(ph::ChildProcess& child, int signal_number = SIGTERM) {
    ::kill(child.pid(), signal_number);
    std::optional<ph::ExitStatus> ended;
    const auto exited = [&] {
      auto status = child.try_wait();
      if (status && *status) {
        ended = **status;
      }
      return ended.has_value();
    };
    if (!zv::testing::wait_until(exited, 20s)) {
      ADD_FAILURE() << "the program did not stop";
      return ph::ExitStatus::exited(-1);
    }
    return *ended;
  }

  zv::testing::CurlResponse get_status(long http_version = 0) {
    return zv::testing::curl({.url = fmt::format("http://127.0.0.1:{}/api/alerts/status", port_),
                              .http_version = http_version});
  }

  // Waits until the program has logged `text`.
  bool wait_for_log(std::string_view text) {
    return zv::testing::wait_until([&] { return stderr_text().find(text) != std::string::npos; });
  }

  std::filesystem::path data_root() const { return dir_ / "data"; }
  std::filesystem::path stderr_path() const { return dir_ / "stderr.txt"; }
  std::string stderr_text() const { return zv::testing::read_file(stderr_path()); }

  TempDir dir_;
  std::uint16_t port_;
};

TEST_F(Program, MalformedConfigurationStopsStartUpWithTheChainAndNothingWritten) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"logging": )", "caused by: parse error at line 1, column 13"},
      {R"({"logging": {"level": 5}})",
       "caused by: invalid type: integer `5`, expected a string at logging.level"},
      {R"({"retention": {}, "retention": {}})", "caused by: duplicate field `retention`"},
      {R"({"retention": {"loop_interval": "10 parsecs"}})",
       "caused by: unknown time unit \"parsecs\""},
      {R"({"retention": {"iteration_limit": 2147483648}})",
       "caused by: invalid value: integer `2147483648`, expected an integer at most 2147483647 "
       "at retention.iteration_limit"},
      {R"({"locations_allowed": ["(unclosed"]})", "caused by: Invalid regex"},
      {R"({"zanvil": {"url": "not a url", "token": "t"}})",
       "expected a string representing a valid url at zanvil.url"},
      {R"({"evaluation": {"scheduler": {"jitter_multiplier": "high"}}})",
       "expected f64 at evaluation.scheduler.jitter_multiplier"},
  };
  for (const auto& [config, expected] : cases) {
    const ProgramRun result = run_to_exit(config);
    EXPECT_EQ(result.status.code(), 1) << config;
    EXPECT_NE(result.stderr_text.find("error: failed to load configuration file\ncaused by: "
                                      "reading "),
              std::string::npos)
        << config << "\n"
        << result.stderr_text;
    EXPECT_NE(result.stderr_text.find(expected), std::string::npos) << config << "\n"
                                                                    << result.stderr_text;
    EXPECT_FALSE(std::filesystem::exists(data_root())) << config;
  }
}

TEST_F(Program, InvalidSettingsThatReadFineStopStartUp) {
  // Settings checked with the configuration stop start-up before anything is written.
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {R"({"coordination": {"token": "", "nodes": []}})",
       "error: ConfigValidation: Service authentication token for coordination must not be the "
       "empty string\n",
       true},
      {R"({"notification": {"universe_domain_suffix_override": ".example .com"}})",
       "Invalid notification block in service configuration file: invalid URL", true},
      {R"({"evaluation": {"scheduler": {"jitter_multiplier": 1.5}}})",
       "error: invalid evaluation.scheduler configuration\ncaused by: jitter_multiplier must be "
       "between 0.0 and 1.0\n",
       true},
      {R"({"evaluation": {"scheduler": {"high_watermark": 300}}})",
       "caused by: high_watermark may not be greater than max_scheduled\n", true},
      {R"({"database": {"client": "sqlite3", "connection": {"filename": "alerts.db"}}})",
       "error: failed initialization: db parent dir\n", false},
      {R"({"ssl": {"key": "/nonexistent/key.pem", "cert": "/nonexistent/cert.pem"}})",
       "error: ", false},
  };
  for (const auto& [config, expected, writes_nothing] : cases) {
    const ProgramRun result = run_to_exit(config);
    EXPECT_EQ(result.status.code(), 1) << config;
    EXPECT_NE(result.stderr_text.find(expected), std::string::npos) << config << "\n"
                                                                    << result.stderr_text;
    if (writes_nothing) {
      EXPECT_FALSE(std::filesystem::exists(data_root())) << config;
    }
    std::filesystem::remove_all(data_root());
  }
}

TEST_F(Program, DatabaseDirectoryThatCannotBeCreatedNamesTheDirectoryAndTheCause) {
  const auto blocker = dir_.write("blocker", "a file where a directory should be");
  const ProgramRun result =
      run_to_exit(R"({"database": {"client": "sqlite3", "connection": {"filename": ")" +
                  (blocker / "db" / "alerts.db").string() + R"("}}})");
  EXPECT_EQ(result.status.code(), 1);
  EXPECT_NE(result.stderr_text.find("error: failed initialization: mkdir -p " +
                                    (blocker / "db").string() + "\ncaused by: Not a directory\n"),
            std::string::npos)
      << result.stderr_text;
}

TEST_F(Program, ServesItsStatusPageReloadsOnHangupAndStopsCleanlyOnSigterm) {
  auto child = start_serving("{}");
  const auto h1 = get_status();
  EXPECT_EQ(h1.status, 200);
  EXPECT_EQ(h1.body, "<html></html>");
  EXPECT_EQ(h1.headers.at("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(get_status(CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE).http_version, CURL_HTTP_VERSION_2_0);

  // A broken file on reload is only logged; the service keeps running as it was.
  dir_.write("alerts.conf", R"({"logging": )");
  ::kill(child.pid(), SIGHUP);
  EXPECT_TRUE(wait_for_log("Couldn't parse configuration when reloading cluster config"));
  EXPECT_EQ(get_status().status, 200);

  const ph::ExitStatus status = stop(child);
  EXPECT_EQ(status.code(), 0);
  EXPECT_NE(stderr_text().find("Received signal SIGTERM. Beginning service shutdown"),
            std::string::npos);
}

TEST_F(Program, ServesTheAlertsRoutesBehindAuthentication) {
  auto child = start_serving("{}");
  const auto url = [&](std::string_view path) {
    return fmt::format("http://127.0.0.1:{}/api/alerts/{}?universe=u&project=p", port_, path);
  };
  // Served routes ask for the caller's credentials; unknown ones are not found.
  const auto alerts = zv::testing::curl({.url = url("alerts")});
  EXPECT_EQ(alerts.status, 400);
  EXPECT_EQ(alerts.body, "Missing request header \"X-Ombrex-Token\"");
  const auto targets = zv::testing::curl({.url = url("targets/some-id"), .method = "DELETE"});
  EXPECT_EQ(targets.status, 400);
  const auto notifications = zv::testing::curl({.url = url("notifications")});
  EXPECT_EQ(notifications.status, 400);
  EXPECT_EQ(notifications.body, "Missing request header \"X-Ombrex-Token\"");
  EXPECT_EQ(zv::testing::curl({.url = url("no_such_route")}).status, 404);
  EXPECT_EQ(stop(child).code(), 0);
}

TEST_F(Program, RetentionCanBeDisabledByConfigurationOrEnvironment) {
  const std::tuple<std::string_view, std::vector<std::pair<std::string, std::string>>, bool>
      cases[] = {
          {"{}", {}, false},
          {R"({"retention": {"enabled": false}})", {}, true},
          {"{}", {{"ZANVIL_ALERTS_DISABLE_RETENTION", ""}}, true},
      };
  for (const auto& [config, env, disabled] : cases) {
    auto child = start_serving(config, env);
    EXPECT_EQ(stderr_text().find("Retention is disabled") != std::string::npos, disabled) << config;
    EXPECT_EQ(stop(child).code(), 0);
  }
}

}  // namespace
}  // namespace zanvil::alerts
