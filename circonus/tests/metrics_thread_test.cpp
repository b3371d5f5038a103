/*
 * Tests that metrics_submission_url appends the check id and secret as two path segments resolved
 * against a base URL and fails on bases that are not absolute URLs. It also tests that
 * spawn_metrics_thread reports a bad base without starting anything, and otherwise logs the full
 * URL and returns at once.
 */
#include "circonus/src/metrics_thread.hpp"

#include <string>
#include <string_view>

#include "testsupport/src/recording_http_server.hpp"
#include "utils/src/log.hpp"

#include <gtest/gtest.h>

namespace zv::circonus {
namespace {

TEST(MetricsSubmissionUrl, ResolvesTheCheckAgainstTheBase) {
  struct Case {
    std::string_view base;
    std::string_view expected;
  };
  // The third case shows the URL comes out normalized: scheme and host are lowercased and the
  // default https port 443 is dropped.
  const Case cases[] = {
      {"https://trap.example/module/httptrap/",
       "https://trap.example/module/httptrap/4f1c-uuid/s3cret"},
      // Standard resolution: without the final slash the last segment is replaced.
      {"https://trap.example/module/httptrap", "https://trap.example/module/4f1c-uuid/s3cret"},
      {"HTTPS://Trap.Example:443/base/", "https://trap.example/base/4f1c-uuid/s3cret"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/4f1c-uuid/s3cret"},
  };
  for (const Case& c : cases) {
    const auto url = metrics_submission_url(c.base, "4f1c-uuid", "s3cret");
    ASSERT_TRUE(url.has_value()) << c.base << ": " << url.error().debug();
    EXPECT_EQ(url->str(), c.expected) << c.base;
  }
}

TEST(MetricsSubmissionUrl, ABaseThatIsNotAnAbsoluteUrlIsAnError) {
  // Each of these bases lacks a scheme or a host, and all of them fail with the same error
  // message.
  for (const std::string_view base : {"", "not a url", "/module/httptrap/", "https://"}) {
    const auto url = metrics_submission_url(base, "uuid", "secret");
    ASSERT_FALSE(url.has_value()) << base << " gave " << url->str();
    EXPECT_EQ(url.error().message(), "parsing the metrics URL") << base;
  }
}

TEST(SpawnMetricsThread, ABadUrlIsReturnedAndStartsNothing) {
  log::LogCapture capture;
  // A base with no scheme fails while the URL is parsed, before the URL line is ever logged.
  const Result<void> started = spawn_metrics_thread("::no scheme", "uuid", "secret");
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message(), "parsing the metrics URL");
  EXPECT_FALSE(capture.contains("Metrics submission URL is"));
}

TEST(SpawnMetricsThread, ReturnsAtOnceAfterLoggingTheSubmissionUrl) {
  // Nothing listens there: should the thread outlive its first wait, it only logs warnings.
  const std::string base =
      "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/trap/";
  log::LogCapture capture;
  // The logged URL is the base with "uuid/secret" appended, because the base ends in a slash.
  const Result<void> started = spawn_metrics_thread(base, "uuid", "secret");
  ASSERT_TRUE(started.has_value()) << started.error().debug();
  EXPECT_TRUE(capture.contains("Metrics submission URL is " + base + "uuid/secret"));
}

}  // namespace
}  // namespace zv::circonus
