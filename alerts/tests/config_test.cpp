/*
 * Checks the text that AlertsConfig::debug gives for a configuration read from JSON. An empty
 * object shows every default, and a partly filled one shows the values that were set.
 */
#include "alerts/src/config.hpp"

#include <chrono>
#include <string>

#include "utils/src/json/json_reader.hpp"
#include "utils/src/time_helpers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

using namespace std::chrono_literals;
using zv::utils::format_duration;

// Parses the text with AlertsConfig::read. The error text is streamed, and so read, only when the
// expectation fails. A failed parse still yields a default config so that the calling test goes on
// to its own checks.
AlertsConfig read_config(std::string_view text) {
  auto config = zv::json::read_document(text, AlertsConfig::read);
  EXPECT_TRUE(config.has_value()) << config.error().debug();
  return config.value_or(AlertsConfig{});
}

TEST(AlertsConfig, DebugTextShowsTheFrameworksAndEveryAlertingSection) {
  const AlertsConfig defaults = read_config("{}");
  // Doubled braces are literal braces for fmt. The defaults traced here are retention of 30 days
  // of evaluations, a 10 s loop with 5 s of jitter, and a 3600 s maximum evaluation interval.
  // notification is absent and prints as None.
  EXPECT_EQ(defaults.debug(),
            fmt::format("AlertsConfig {{ service_config: {}, retention: {{ enabled: true, "
                        "alert_evaluations: {}, iteration_limit: 5000, loop_interval: {}, "
                        "loop_interval_jitter: {} }}, notification: None, evaluation: {{ "
                        "scheduler: {{ high_watermark: 100, max_scheduled: 200, "
                        "max_evaluation_interval: {}, max_linear_backoff_iters: 100, "
                        "jitter_multiplier: 1 }} }} }}",
                        defaults.service_config.debug(), format_duration(24h * 30),
                        format_duration(10s), format_duration(5s), format_duration(3600s)));

  const AlertsConfig configured = read_config(R"({
    "retention": {"enabled": false, "iteration_limit": 7},
    "notification": {"universe_domain_suffix_override": ".example.com"},
    "evaluation": {"scheduler": {"jitter_multiplier": 0.25}}
  })");
  const std::string text = configured.debug();
  // Only these substrings are checked, so the rest of the text may change without failing this
  // case.
  for (const std::string& part : {
           std::string("retention: { enabled: false, "),
           std::string("iteration_limit: 7, "),
           std::string(
               R"(notification: Some({ universe_domain_suffix_override: ".example.com" }), )"),
           std::string("jitter_multiplier: 0.25 } } }"),
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin " << text;
  }
  // An empty notification object still makes the section present, as Some, while its one field
  // stays None.
  EXPECT_NE(read_config(R"({"notification": {}})")
                .debug()
                .find("notification: Some({ universe_domain_suffix_override: None })"),
            std::string::npos);
}

}  // namespace
}  // namespace zanvil::alerts
