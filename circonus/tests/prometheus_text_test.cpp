/*
 * Tests prometheus_text, which renders a registry of metric groups as Prometheus exposition text.
 */
#include "circonus/src/prometheus_text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zv::circonus {
namespace {

TEST(PrometheusText, WritesOneTypedSamplePerCounterAndGaugeInNameOrder) {
  struct Case {
    std::string registry;
    std::string text;
  };
  // Each numeric member becomes a TYPE line and a sample named group_member, sorted across groups.
  // Integers are counters and other numbers gauges, so 3.0 prints as 3. Null members and empty
  // groups give nothing. Characters outside the name alphabet become underscores, with one more in
  // front of a leading digit.
  for (const Case& c : std::vector<Case>{
           {"{}", ""},
           {R"({"empty": {}})", ""},
           {R"({"zv_service_http": {"successful_requests": 42, "failed_requests": 0},
                "token_cache": {"auth_errors": 3}})",
            "# TYPE token_cache_auth_errors counter\ntoken_cache_auth_errors 3\n"
            "# TYPE zv_service_http_failed_requests counter\nzv_service_http_failed_requests 0\n"
            "# TYPE zv_service_http_successful_requests counter\n"
            "zv_service_http_successful_requests 42\n"},
           {R"({"loop": {"passes": 4, "backlog": 2.5, "since_last_pass": null}})",
            "# TYPE loop_backlog gauge\nloop_backlog 2.5\n"
            "# TYPE loop_passes counter\nloop_passes 4\n"},
           {R"({"loop": {"backlog": 3.0}})", "# TYPE loop_backlog gauge\nloop_backlog 3\n"},
           {R"({"9-loop.x": {"a b": 18446744073709551615}})",
            "# TYPE _9_loop_x_a_b counter\n_9_loop_x_a_b 18446744073709551615\n"},
       }) {
    EXPECT_EQ(prometheus_text(nlohmann::ordered_json::parse(c.registry)), c.text) << c.registry;
  }
}

}  // namespace
}  // namespace zv::circonus
