#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "alerts/tests/program_harness.hpp"
#include "testsupport/src/curl_client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// The end-to-end tests in which the built program delivers notifications: workflow commands
// that are shell scripts of the test, the query server's watchers that run them, and the API
// calls of user ada in universe "demo", project "backend".
namespace zanvil::alerts::test {

// The watchers of project "backend" (a JSON array, for EndToEndQueryServer): each name runs
// its script.
inline std::string workflow_watchers(
    const std::vector<std::pair<std::string, std::filesystem::path>>& scripts) {
  auto watchers = nlohmann::json::array();
  for (const auto& [name, script] : scripts) {
    const nlohmann::json settings = {{"path", script.string()}};
    watchers.push_back({{"name", name},
                        {"event_type", "alert"},
                        {"action", "workflow"},
                        {"action_type", "workflow"},
                        {"settings", settings.dump()}});
  }
  return watchers.dump();
}

class DeliveryProgram : public Program {
 protected:
  // Writes an executable shell script into the test's directory.
  std::filesystem::path write_script(std::string_view name, std::string_view body) {
    const std::filesystem::path path = dir_.write(name, "#!/bin/sh\n" + std::string(body) + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  zv::testing::CurlResponse api(std::string_view method, std::string_view path,
                                const std::string& ombrexd_url, std::string body = {}) {
    return zv::testing::curl(
        {.url = fmt::format("http://127.0.0.1:{}/api/alerts/{}?universe=demo&project=backend",
                            port_, path),
         .method = std::string(method),
         .body = std::move(body),
         .headers = {"X-Ombrex-Token: ada-token", "X-Ombrex-Location: " + ombrexd_url,
                     "Content-Type: application/json"}});
  }

  // POSTs `body` to `path` (alerts or targets) and returns the created item's id; the test
  // fails when the answer is not 200.
  std::string create(const std::string& ombrexd_url, std::string_view path,
                     const nlohmann::json& body) {
    const auto answer = api("POST", path, ombrexd_url, body.dump());
    EXPECT_EQ(answer.status, 200) << answer.body;
    return nlohmann::json::parse(answer.body, nullptr, false).value("id", "");
  }

  // Creates a target named "ops" delivered through `workflow`; `extra` holds further members
  // of the body (notify_on_recovery). Returns its id.
  std::string create_target(const std::string& ombrexd_url, std::string_view workflow,
                            const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json body = {{"name", "ops"},
                           {"target_type", "workflow1"},
                           {"workflow1", {{"workflow_name", workflow}}}};
    body.update(extra);
    return create(ombrexd_url, "targets", body);
  }

  // An alert on the count of crashes per error type that notifies `targets` once an hour.
  std::string create_alert(const std::string& ombrexd_url, std::string_view name,
                           const std::vector<std::string>& targets) {
    const nlohmann::json alert = {
        {"name", name},
        {"enabled", true},
        {"query", R"({"group": ["error.type"], "fold": {"error.type": [["count"]]}})"},
        {"query_period", 3600},
        {"min_notification_interval", 3600},
        {"mute_until", 0},
        {"triggers",
         {{{"aggregation", {{"column", "error.type"}, {"index", 0}}},
           {"comparison_operator", "ge"},
           {"warning_threshold", 10},
           {"critical_threshold", 100}}}},
        {"targets", targets}};
    return create(ombrexd_url, "alerts", alert);
  }

  std::filesystem::path db_path() const { return data_root() / "alerts.db"; }
};

}  // namespace zanvil::alerts::test
