/*
 * Checks how workflow_cmd turns a delivery context, a settings-file path, a console base URL, a
 * server URL and a token into a program and its argument list. One test pins the whole argument
 * vector and the logged form. The other traces how the alert link is built from different console
 * bases.
 */
#include "alerts/src/engine/notifications/workflow/workflow_command.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Parses a test URL. A parse failure is recorded as a test failure without aborting, and a fixed
// valid URL is returned so the caller still gets a value.
zv::utils::Url url(std::string_view text) {
  auto parsed = zv::utils::Url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << parsed.error().debug();
  return parsed.value_or(zv::utils::Url::parse("http://invalid/").value());
}

// Every count differs, so each count flag in the expected list can be matched to its own field.
DeliveryContext context() {
  DeliveryContext ctx{.universe = "acme", .project = "backend", .workflow_name = "page-on-call"};
  ctx.evaluation.alert_id = "a1b2";
  ctx.evaluation.critical_group_count = 4;
  ctx.evaluation.warning_group_count = 3;
  ctx.evaluation.critical_trigger_count = 2;
  ctx.evaluation.warning_trigger_count = 1;
  ctx.alert_name = "crash spike";
  return ctx;
}

TEST(WorkflowCmd, BuildsTheFixedCommandLine) {
  auto command = workflow_cmd("/usr/lib/notify", context(), "/tmp/settings.json",
                              url("https://console.acme.example/"),
                              url("https://acme.example:8443/"), "s3cret");

  ASSERT_TRUE(command.has_value()) << command.error().debug();
  EXPECT_EQ(command->program(), "/usr/lib/notify");
  // The server URL comes first and has no flag. The transaction, group and event values stay
  // constant whatever the context holds, and --is-alert takes no value.
  const std::vector<std::string> expected{
      "https://acme.example:8443/",
      "--token",
      "s3cret",
      "--universe",
      "acme",
      "--project",
      "backend",
      "--watcher-name",
      "page-on-call",
      "--transaction",
      "0,0",
      "--group",
      std::string(64, '0'),
      "--event",
      "group",
      "--is-alert",
      "--alert-name",
      "crash spike",
      "--alert-critical-group-count",
      "4",
      "--alert-warning-group-count",
      "3",
      "--alert-critical-trigger-count",
      "2",
      "--alert-warning-trigger-count",
      "1",
      "--alert-url",
      "https://console.acme.example/p/backend/settings/alerts?id=a1b2",
      "--config",
      "/tmp/settings.json"};
  EXPECT_EQ(command->arguments(), expected);
  EXPECT_FALSE(command->working_directory());
  // The logged form keeps the session token out of the log.
  EXPECT_THAT(command->debug(), Not(HasSubstr("s3cret")));
  // The flag names on either side of the token stay quoted, so only the token's value is replaced.
  EXPECT_THAT(command->debug(), HasSubstr(R"("--token" <redacted> "--universe")"));
}

TEST(WorkflowCmd, AlertLinkReplacesTheBasePath) {
  struct Case {
    const char* base;
    const char* link;
  };
  const Case cases[] = {
      {"https://console.acme.example/",
       "https://console.acme.example/p/backend/settings/alerts?id=a1b2"},
      {"https://console.acme.example/deep/path?x=1",
       "https://console.acme.example/p/backend/settings/alerts?id=a1b2"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/p/backend/settings/alerts?id=a1b2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    auto command = workflow_cmd("notify", context(), "f", url(c.base), url("https://q/"), "t");
    ASSERT_TRUE(command.has_value()) << command.error().debug();
    // The link is third from the end, before --config and its path; here that is index 27 of 30
    // arguments. Each base keeps its scheme, host and port while its path and query are replaced,
    // so the second case loses /deep/path?x=1.
    EXPECT_EQ(command->arguments().at(command->arguments().size() - 3), c.link);
  }
}

}  // namespace
}  // namespace zanvil::alerts
