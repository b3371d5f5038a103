/*
 * Starts the metrics reporting thread. The submission URL is the parsed base URL joined with
 * "<uuid>/<secret>". The reporter is built on the process-wide registry and host name. The thread
 * reports without end, first after a jittered delay, then after waits computed from its start
 * time.
 */
#include "circonus/src/metrics_thread.hpp"

#include <thread>
#include <utility>

#include "circonus/src/hostname.hpp"
#include "circonus/src/metrics_registry.hpp"
#include "circonus/src/report_timing.hpp"
#include "utils/src/curl_global.hpp"
#include "utils/src/log.hpp"
#include "utils/src/thread_guard.hpp"
#include "utils/src/time_helpers.hpp"

namespace zv::circonus {
namespace {

constexpr std::string_view kLogTarget = "zv_circonus";
// Spreads the first reports of a fleet started at once over ten seconds.
constexpr double kFirstReportDelay = 30.0;
constexpr double kFirstReportJitter = 10.0;

}  // namespace

Result<utils::Url> metrics_submission_url(std::string_view url, std::string_view uuid,
                                          std::string_view secret) {
  // Each step adds its own context, so an error tells whether parsing the base URL or joining the
  // check to it failed.
  const utils::Url base = ZV_TRY_CTX(utils::Url::parse(url), "parsing the metrics URL");
  return with_context(base.join(std::string(uuid) + "/" + std::string(secret)),
                      "joining the metrics check to its URL");
}

Result<void> spawn_metrics_thread(std::string url, std::string uuid, std::string secret) {
  utils::Url submission_url = ZV_TRY(metrics_submission_url(url, uuid, secret));
  log::info(kLogTarget, "Metrics submission URL is {}", submission_url.str());
  // Before the thread exists: libcurl's global set-up is not safe against other threads.
  utils::init_curl_global();
  // Created on this thread, after the global libcurl set-up, and moved into the reporter. A
  // failure returns before any thread starts.
  TrapClient client = ZV_TRY(TrapClient::create());
  MetricsReporter reporter(METRICS_REGISTRY(), std::move(submission_url), HOSTNAME(),
                           std::move(client));
  // The reporter moves into the lambda, and from there into metrics_thread by value. The lambda
  // must be mutable, because moving a captured member needs a non-const call operator.
  return utils::spawn_guarded_thread("metrics", [reporter = std::move(reporter)]() mutable {
    metrics_thread(std::move(reporter));
  });
}

void metrics_thread(MetricsReporter reporter) {
  log::info(kLogTarget, "Metrics reporting thread started");
  utils::sleep_jitter(kFirstReportDelay, kFirstReportJitter);
  // Taken once, after the first delay. Each wait is computed from this fixed start together with
  // the current time, not as a fixed sleep after each report.
  const double start = utils::get_time();
  while (true) {
    // The outcome is not used: every ending has already been logged, and the loop continues with
    // the next report either way.
    reporter.report(utils::get_time());
    std::this_thread::sleep_for(next_report_wait(start, utils::get_time()));
  }
}

}  // namespace zv::circonus
