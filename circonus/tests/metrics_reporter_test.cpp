/*
 * Tests MetricsReporter::report against a RecordingHttpServer on loopback. The fixture registers
 * one LoopMetrics group as "loop" in its own LockedMetricsRegistry and builds reporters for host
 * "test-host". Each test sets the server's reply, reports at a fixed time, then checks the
 * ReportOutcome, the requests received and the log records. The last two tests call
 * is_success_status and rejection_excerpt directly.
 */
#include "circonus/src/metrics_reporter.hpp"

#include <array>
#include <string>
#include <vector>

#include "circonus/src/metrics_registry.hpp"
#include "circonus/src/trap_client.hpp"
#include "testsupport/src/recording_http_server.hpp"
#include "utils/src/log.hpp"
#include "utils/src/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zv::circonus {
namespace {

using testing::RecordingHttpServer;

// LoopMetrics: the group the reporter under test sends.
struct LoopMetrics {
  U64Metric handled;
  U64Metric failed;

  static constexpr auto fields() {
    using Field = MetricField<LoopMetrics>;
    return std::array{Field{"handled", &LoopMetrics::handled},
                      Field{"failed", &LoopMetrics::failed}};
  }
};

// The fractional part shows up in the _ts value 1700000000123, which confirms seconds are turned
// into whole milliseconds.
constexpr double kNow = 1'700'000'000.123;

// The error-level "Circonus returned" lines and the warnings a report logged.
std::vector<log::Record> problems(const log::LogCapture& capture) {
  std::vector<log::Record> found;
  for (const log::Record& record : capture.records()) {
    // Keeps records at Warn or a level that compares below it; the error cases show that Error
    // records pass this test.
    if (record.level <= log::Level::Warn) {
      found.push_back(record);
    }
  }
  return found;
}

// A reporter of one registered group against a loopback trap.
class MetricsReporterTest : public ::testing::Test {
 protected:
  MetricsReporterTest() {
    registry_.write([&](MetricsRegistry& registry) {
      registry.insert({"loop", MetricsRegistryEntry(metrics_)});
    });
  }

  MetricsReporter reporter_for(const std::string& url) {
    // Both results are dereferenced without a check, so tests must pass URLs that parse.
    return MetricsReporter(registry_, *utils::Url::parse(url), "test-host", *TrapClient::create());
  }

  ReportOutcome report_with_reply(int status, std::string body) {
    // Each call sets the reply first and then builds a fresh reporter, so a loop over statuses
    // sends one request per status.
    server_.set_reply({status, std::move(body), {}});
    return reporter_for(server_.url("/check-uuid/s3cret")).report(kNow);
  }

  LoopMetrics metrics_;
  LockedMetricsRegistry registry_;
  RecordingHttpServer server_;
};

TEST_F(MetricsReporterTest, PutsTheTaggedCountersAsJsonAndCountsA204AsSent) {
  metrics_.handled.increment(2);
  log::LogCapture capture;
  const auto previous_filter = log::current_filter();
  // Debug level is needed to capture the payload line; the previous filter is restored before any
  // assertion can return early.
  log::set_filter(log::Filter::at_level(log::Level::Debug));

  const ReportOutcome outcome = report_with_reply(204, "");
  log::set_filter(*previous_filter);

  EXPECT_EQ(outcome, ReportOutcome::Sent);
  ASSERT_EQ(server_.requests().size(), 1u);
  const RecordingHttpServer::Request request = server_.requests()[0];
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.target, "/check-uuid/s3cret");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // Members are sorted by key (failed before handled), and every key carries the
  // "|ST[hostname:test-host]" tag.
  const std::string expected_body =
      R"({"loop":{"failed|ST[hostname:test-host]":{"_ts":1700000000123,"_type":"n","_value":0},)"
      R"("handled|ST[hostname:test-host]":{"_ts":1700000000123,"_type":"n","_value":2}}})";
  EXPECT_EQ(request.body, expected_body);

  std::vector<std::string> messages;
  for (const log::Record& record : capture.records()) {
    EXPECT_EQ(record.target, "zv_circonus");
    messages.push_back(record.message);
  }
  // Exactly three records, all under the zv_circonus target, in this order.
  EXPECT_EQ(messages, (std::vector<std::string>{"Sending metrics to Circonus",
                                                "postprocessed metrics payload: " + expected_body,
                                                "Successfully sent metrics."}));
}

TEST_F(MetricsReporterTest, EachReportCarriesTheCurrentTotals) {
  server_.set_reply({200, "ignored", {}});
  MetricsReporter reporter = reporter_for(server_.url("/c/s"));
  metrics_.failed.increment();
  EXPECT_EQ(reporter.report(kNow), ReportOutcome::Sent);
  metrics_.failed.increment(4);
  // Totals are cumulative: the second report sends 1 + 4 = 5, stamped 60 s later at 1700000060123
  // ms.
  EXPECT_EQ(reporter.report(kNow + 60), ReportOutcome::Sent);

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto failed = [](const RecordingHttpServer::Request& request) {
    return nlohmann::json::parse(request.body)["loop"]["failed|ST[hostname:test-host]"];
  };
  EXPECT_EQ(failed(requests[0])["_value"], 1);
  EXPECT_EQ(failed(requests[1])["_value"], 5);
  EXPECT_EQ(failed(requests[1])["_ts"], 1'700'000'060'123u);
}

TEST_F(MetricsReporterTest, OtherStatusesAreLoggedAsErrorsWithTheBody) {
  // 300 is just above the 2xx range, 404 and 503 are plain rejections, and each must produce one
  // error record carrying the body.
  for (const int status : {300, 404, 503}) {
    log::LogCapture capture;
    EXPECT_EQ(report_with_reply(status, "check is disabled"), ReportOutcome::Rejected) << status;
    const auto logged = problems(capture);
    ASSERT_EQ(logged.size(), 1u) << status;
    EXPECT_EQ(logged[0].level, log::Level::Error);
    EXPECT_EQ(logged[0].message,
              "Circonus returned " + std::to_string(status) + ": check is disabled");
    // A rejected report must not log the success line.
    EXPECT_FALSE(capture.contains("Successfully sent metrics."));
  }
}

TEST_F(MetricsReporterTest, ALongBodyIsCutBeforeACharacterThatStraddlesByte500) {
  // "é" takes bytes 499 and 500 (counting from 0: 499 and 500 are its two bytes).
  const std::string head(499, 'a');
  const std::string body = head + "\xC3\xA9" + std::string(99, 'z');
  ASSERT_EQ(body.size(), 600u);
  log::LogCapture capture;

  EXPECT_EQ(report_with_reply(500, body), ReportOutcome::Rejected);

  const auto logged = problems(capture);
  ASSERT_EQ(logged.size(), 1u);
  // A cut at 500 bytes would split the two-byte character, so the whole character is dropped and
  // 499 bytes remain.
  EXPECT_EQ(logged[0].message, "Circonus returned 500: " + head);
}

TEST_F(MetricsReporterTest, AnInformationalStatusIsNeverASuccess) {
  // HTTP treats 1xx as interim, so a trap that answers only 199 never gave a final reply:
  // the report failed to send.
  log::LogCapture capture;
  const ReportOutcome outcome = report_with_reply(199, "not final");
  // The outcome is only required to differ from Sent, but the single problem it logs must be the
  // send-failure warning.
  EXPECT_NE(outcome, ReportOutcome::Sent);
  EXPECT_FALSE(capture.contains("Successfully sent metrics."));
  const auto logged = problems(capture);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, log::Level::Warn);
  EXPECT_TRUE(logged[0].message.starts_with("Couldn't send metrics: ")) << logged[0].message;
}

TEST_F(MetricsReporterTest, AKeyThatIsNotUtf8IsLoggedAndNothingIsSent) {
  LoopMetrics other;
  registry_.write([&](MetricsRegistry& registry) {
    // A key with a byte that is not UTF-8 stops the report before any request is made, giving
    // NotSerialized.
    registry.insert({"bad\xFFkey", MetricsRegistryEntry(other)});
  });
  log::LogCapture capture;

  EXPECT_EQ(report_with_reply(200, ""), ReportOutcome::NotSerialized);

  EXPECT_TRUE(server_.requests().empty());
  const auto logged = problems(capture);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, log::Level::Error);
  EXPECT_TRUE(logged[0].message.starts_with("Unable to send metrics because "))
      << logged[0].message;
}

TEST_F(MetricsReporterTest, AnUnreachableTrapIsAWarning) {
  log::LogCapture capture;
  MetricsReporter reporter =
      reporter_for("http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/c/s");

  EXPECT_EQ(reporter.report(kNow), ReportOutcome::SendFailed);

  const auto logged = problems(capture);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, log::Level::Warn);
  EXPECT_TRUE(logged[0].message.starts_with("Couldn't send metrics: ")) << logged[0].message;
  // The warning must carry some detail after its prefix.
  EXPECT_GT(logged[0].message.size(), std::string_view("Couldn't send metrics: ").size());
}

TEST(IsSuccessStatus, OnlyTwoHundredsCount) {
  // The cases cover both edges of 200..299, plus 0, the status read when no reply arrived.
  const std::pair<long, bool> cases[] = {{0, false},  {199, false}, {200, true},  {204, true},
                                         {299, true}, {300, false}, {404, false}, {500, false}};
  for (const auto& [status, success] : cases) {
    EXPECT_EQ(is_success_status(status), success) << status;
  }
}

TEST(RejectionExcerpt, KeepsAtMost500BytesOfValidText) {
  EXPECT_EQ(rejection_excerpt("short"), "short");
  // 700 bytes are cut down to 500.
  EXPECT_EQ(rejection_excerpt(std::string(700, 'x')), std::string(500, 'x'));
  // A bad byte becomes U+FFFD (three bytes) before the cut, which must not split it.
  EXPECT_EQ(rejection_excerpt(std::string(498, 'x') + "\xFF" + "tail"), std::string(498, 'x'));
  // Text well under the limit keeps its whole three-byte replacement.
  EXPECT_EQ(rejection_excerpt("a\xFF"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zv::circonus
