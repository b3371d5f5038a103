#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "alerts/tests/test_setup.hpp"
#include "testsupport/src/curl_client.hpp"
#include "testsupport/src/loopback_listener.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "testsupport/src/wait_until.hpp"
#include "tools/fake_ombrexd/src/fake_server.hpp"
#include "tools/fake_ombrexd/src/handshake_initiator.hpp"
#include "utils/src/json/json_reader.hpp"
#include "utils/src/process_helpers/child_process.hpp"
#include "utils/src/process_helpers/run_with_timeout.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// Running the built zanvil-alerts executable the way a service manager would, beside the
// substitute query server, for the program's end-to-end tests.
namespace zanvil::alerts::test {

namespace ph = zv::utils::process_helpers;
using namespace std::chrono_literals;

// ProgramRun: the outcome of one run of the program.
struct ProgramRun {
  ph::ExitStatus status;
  std::string stderr_text;
};

class Program : public ::testing::Test {
 protected:
  Program() : port_(zv::testing::unused_loopback_port()) { write_descriptor("", port_); }

  // Another instance of the program keeps its files under a directory of its own in the test's
  // directory ("second/"); the first one's are at the top ("").
  void write_descriptor(std::string_view instance, std::uint16_t port) {
    std::filesystem::create_directories(dir_ / instance);
    dir_.write(fmt::format("{}descriptor.json", instance),
               fmt::format(R"({{"name": "alerts", "server": "http://127.0.0.1:{}",
        "secret": "s", "resource": "/api/alerts", "proxy": true, "enabled": true}})",
                           port));
  }

  ph::Command command(std::string_view config_text,
                      const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return command_of("", config_text, env);
  }

  // The command of the instance whose files are under `instance` (its descriptor written).
  ph::Command command_of(std::string_view instance, std::string_view config_text,
                         const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const auto root = dir_ / instance;
    const auto config = dir_.write(fmt::format("{}alerts.conf", instance), config_text);
    const auto stderr_file = root / "stderr.txt";
    std::filesystem::remove(stderr_file);
    ph::Command command(ZV_BINARY_DIR "/alerts/zanvil-alerts");
    command.env("ZANVIL_SERVICE_CONFIG_PATH", config.string())
        .env("ZANVIL_SERVICE_DATA_PATH", (root / "data").string())
        .env("ZANVIL_SERVICE_DESCRIPTOR_PATH", (root / "descriptor.json").string())
        .env("MIGRATIONS_PREFIX", ZV_SOURCE_DIR "/migrations")
        .env("MIGRATIONS_PREFIX_POSTGRESQL", ZV_SOURCE_DIR "/migrations-postgresql")
        .env("ZANVIL_SERVICE_TESTING", "1")
        .env_remove("ZANVIL_ALERTS_DISABLE_RETENTION")
        .env_remove("SPDLOG_LEVEL")
        .stdout_to(ph::stdio::Null{})
        .stderr_to(ph::stdio::AppendToFile{stderr_file});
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
    return start_instance("", port_, config_text, env);
  }

  // Starts the instance under `instance`, whose descriptor names `port`, and waits until it
  // serves its status page.
  ph::ChildProcess start_instance(
      std::string_view instance, std::uint16_t port, std::string_view config_text,
      const std::vector<std::pair<std::string, std::string>>& env = {}) {
    auto child = ph::ChildProcess::spawn(command_of(instance, config_text, env));
    EXPECT_TRUE(child) << child.error().debug();
    if (!zv::testing::wait_until([&] { return get_status_at(port).status == 200; }, 20s)) {
      ADD_FAILURE() << "the program did not start serving\n"
                    << zv::testing::read_file(dir_ / instance / "stderr.txt");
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
    return get_status_at(port_, http_version);
  }

  static zv::testing::CurlResponse get_status_at(std::uint16_t port, long http_version = 0) {
    return zv::testing::curl({.url = fmt::format("http://127.0.0.1:{}/api/alerts/status", port),
                              .http_version = http_version});
  }

  // The metrics route's text.
  std::string get_metrics() {
    return zv::testing::curl({.url = fmt::format("http://127.0.0.1:{}/api/alerts/metrics", port_)})
        .body;
  }

  // Waits until the program has logged `text`.
  bool wait_for_log(std::string_view text) {
    return zv::testing::wait_until([&] { return stderr_text().find(text) != std::string::npos; });
  }

  // Creates an alert in project "backend" of universe "demo" (counting crashes per error type
  // over the last hour, warning at 10, critical at 100) through the API; answers its id.
  std::string create_alert(const std::string& ombrexd_url) {
    const auto answer = zv::testing::curl(
        {.url = fmt::format("http://127.0.0.1:{}/api/alerts/alerts?universe=demo&project=backend",
                            port_),
         .method = "POST",
         .body = R"({"name": "crash spike", "enabled": true,
                     "query": "{\"group\": [\"error.type\"], \"fold\": {\"error.type\": [[\"count\"]]}}",
                     "query_period": 3600, "min_notification_interval": 600, "mute_until": 0,
                     "triggers": [{"aggregation": {"column": "error.type", "index": 0},
                                   "comparison_operator": "ge", "warning_threshold": 10,
                                   "critical_threshold": 100}],
                     "targets": []})",
         .headers = {"X-Ombrex-Token: ada-token", "X-Ombrex-Location: " + ombrexd_url,
                     "Content-Type: application/json"}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    return nlohmann::json::parse(answer.body, nullptr, false).value("id", "");
  }

  std::filesystem::path data_root() const { return dir_ / "data"; }
  std::filesystem::path stderr_path() const { return dir_ / "stderr.txt"; }
  std::string stderr_text() const { return zv::testing::read_file(stderr_path()); }

  zv::testing::TempDir dir_;
  std::uint16_t port_;
};

// The substitute query server of the end-to-end tests: universe "demo" with project "backend"
// and its `watchers` (a JSON array), user ada, and the service known by the test's descriptor
// file.
class EndToEndQueryServer {
 public:
  EndToEndQueryServer(const std::filesystem::path& descriptor, std::uint16_t port,
                      std::string_view watchers = "[]") {
    const std::string text = fmt::format(
        R"({{"universes": [{{"id": 1, "name": "demo",
                             "projects": [{{"pid": 1, "name": "backend", "owner": 1,
                                            "watchers": {}}}]}}],
            "users": [{{"id": 1, "name": "ada", "universe": "demo", "tokens": ["ada-token"],
                        "access": {{"demo": {{"*": "admin"}}}}}}],
            "services": [{{"name": "alerts", "descriptor": {}}}],
            "data": {{"rate": 0}}}})",
        watchers, nlohmann::json(descriptor.string()).dump());
    auto description = zv::json::read_document(text, zv::fake_ombrexd::Description::read);
    server_ = test::expect_ok(zv::fake_ombrexd::FakeServer::start(
                                  test::expect_ok(std::move(description), "description"),
                                  {.port = port, .trickle = false, .log_requests = false}),
                              "query server");
    handshake_ = test::expect_ok(zv::fake_ombrexd::HandshakeInitiator::create(
                                     {.descriptor = descriptor, .url = server_->url()}),
                                 "handshake");
  }
  ~EndToEndQueryServer() { stop(); }

  std::string url() const { return server_->url(); }
  std::uint16_t port() const { return server_->port(); }
  // Asks the service to log in here, as the query server does when it learns of a service.
  void shake_hands() {
    const auto accepted = handshake_->attempt();
    EXPECT_TRUE(accepted) << accepted.error().debug();
  }
  void add_crashes(std::string_view error_type, int count) {
    add_records({{"error.type", error_type}, {"count", count}});
  }
  // Adds `record` (its columns, and "count" copies of it) to project "backend", stamped now.
  void add_records(const nlohmann::json& record) {
    const auto answer = zv::testing::curl(
        {.url = url() + "control/records?universe=demo&project=backend",
         .method = "POST",
         .body = nlohmann::json{{"records", nlohmann::json::array({record})}}.dump(),
         .headers = {"Content-Type: application/json"}});
    EXPECT_EQ(answer.status, 200) << answer.body;
  }
  // Replaces the fault settings (delay, failure rate and mode, hold, down_for) with `faults`.
  void set_faults(std::string_view faults) {
    const auto answer = zv::testing::curl({.url = url() + "control/faults",
                                           .method = "PUT",
                                           .body = std::string(faults),
                                           .headers = {"Content-Type: application/json"}});
    EXPECT_EQ(answer.status, 200) << answer.body;
  }
  // Queries being answered (or held) now.
  std::int64_t queries_in_flight() const {
    return static_cast<std::int64_t>(server_->state().stats.queries_in_flight.load());
  }
  void stop() {
    if (server_) {
      server_->stop();
      (void)server_->wait();
      server_.reset();
    }
  }

 private:
  std::unique_ptr<zv::fake_ombrexd::FakeServer> server_;
  std::unique_ptr<zv::fake_ombrexd::HandshakeInitiator> handshake_;
};

}  // namespace zanvil::alerts::test
