// Runs the built zanvil-alerts executable the way a service manager would and checks what it
// prints and how it exits.

#include <gtest/gtest.h>

#include "testsupport/src/temp_dir.hpp"
#include "utils/src/process_helpers/run_with_timeout.hpp"

namespace zanvil::alerts {
namespace {

namespace ph = zv::utils::process_helpers;
using zv::testing::TempDir;

// ProgramRun: the outcome of one run of the program.
struct ProgramRun {
  ph::ExitStatus status;
  std::string stderr_text;
};

class Program : public ::testing::Test {
 protected:
  ProgramRun run(std::string_view config_text,
                 std::vector<std::pair<std::string, std::string>> env = {}) {
    const auto config = dir_.write("alerts.conf", config_text);
    const auto stderr_path = dir_ / "stderr.txt";
    std::filesystem::remove(stderr_path);
    ph::Command command(ZV_BINARY_DIR "/alerts/zanvil-alerts");
    command.env("ZANVIL_SERVICE_CONFIG_PATH", config.string())
        .env("ZANVIL_SERVICE_DATA_PATH", data_root().string())
        .env("ZANVIL_SERVICE_TESTING", "1")
        .env_remove("ZANVIL_ALERTS_DISABLE_RETENTION")
        .env_remove("SPDLOG_LEVEL")
        .stdout_to(ph::stdio::Null{})
        .stderr_to(ph::stdio::AppendToFile{stderr_path});
    for (auto& [key, value] : env) {
      command.env(key, value);
    }
    auto status = ph::run_with_timeout(command, std::chrono::seconds(20));
    EXPECT_TRUE(status) << status.error().debug();
    return {status.value_or(ph::ExitStatus::exited(-1)), zv::testing::read_file(stderr_path)};
  }

  std::filesystem::path data_root() const { return dir_ / "data"; }

  TempDir dir_;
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
    const ProgramRun result = run(config);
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
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"coordination": {"token": "", "nodes": []}})",
       "error: ConfigValidation: Service authentication token for coordination must not be the "
       "empty string\n"},
      {R"({"notification": {"universe_domain_suffix_override": ".example .com"}})",
       "Invalid notification block in service configuration file: invalid URL"},
      {R"({"evaluation": {"scheduler": {"jitter_multiplier": 1.5}}})",
       "error: invalid evaluation.scheduler configuration\ncaused by: jitter_multiplier must be "
       "between 0.0 and 1.0\n"},
      {R"({"evaluation": {"scheduler": {"high_watermark": 300}}})",
       "caused by: high_watermark may not be greater than max_scheduled\n"},
      {R"({"database": {"client": "sqlite3", "connection": {"filename": "alerts.db"}}})",
       "error: failed initialization: db parent dir\n"},
  };
  for (const auto& [config, expected] : cases) {
    const ProgramRun result = run(config);
    EXPECT_EQ(result.status.code(), 1) << config;
    EXPECT_NE(result.stderr_text.find(expected), std::string::npos) << config << "\n"
                                                                    << result.stderr_text;
  }
}

TEST_F(Program, DatabaseDirectoryThatCannotBeCreatedNamesTheDirectoryAndTheCause) {
  const auto blocker = dir_.write("blocker", "a file where a directory should be");
  const ProgramRun result =
      run(R"({"database": {"client": "sqlite3", "connection": {"filename": ")" +
          (blocker / "db" / "alerts.db").string() + R"("}}})");
  EXPECT_EQ(result.status.code(), 1);
  EXPECT_NE(result.stderr_text.find("error: failed initialization: mkdir -p " +
                                    (blocker / "db").string() + "\ncaused by: Not a directory\n"),
            std::string::npos)
      << result.stderr_text;
}

TEST_F(Program, RetentionCanBeDisabledByConfigurationOrEnvironment) {
  EXPECT_EQ(run("{}").stderr_text.find("Retention is disabled"), std::string::npos);
  EXPECT_NE(run(R"({"retention": {"enabled": false}})").stderr_text.find("Retention is disabled"),
            std::string::npos);
  EXPECT_NE(run("{}", {{"ZANVIL_ALERTS_DISABLE_RETENTION", ""}})
                .stderr_text.find("Retention is disabled"),
            std::string::npos);
}

}  // namespace
}  // namespace zanvil::alerts
