/*
 * Sends one metrics report. payload() takes the registry's JSON under the shared lock, then
 * reshapes it with the time in milliseconds and the host tag. send() PUTs the result to the
 * submission URL with the request time-out. Each way a report can end maps to one ReportOutcome
 * and one log line.
 */
#include "circonus/src/metrics_reporter.hpp"

#include <utility>

#include "circonus/src/postprocess_metrics.hpp"
#include "circonus/src/report_timing.hpp"
#include "circonus/src/utf8_text.hpp"
#include "utils/src/log.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zv::circonus {
namespace {
constexpr std::string_view kLogTarget = "zv_circonus";
}  // namespace

MetricsReporter::MetricsReporter(const LockedMetricsRegistry& registry, utils::Url submission_url,
                                 std::string_view hostname, TrapClient client)
    : registry_(registry),
      submission_url_(std::move(submission_url)),
      tags_suffix_(fmt::format("|ST[hostname:{}]", hostname)),
      client_(std::move(client)) {}

ReportOutcome MetricsReporter::report(double now) {
  const Result<std::string> body = payload(now);
  if (!body) {
    log::error(kLogTarget, "Unable to send metrics because {}", body.error().message());
    return ReportOutcome::NotSerialized;
  }
  log::info(kLogTarget, "Sending metrics to Circonus");
  log::debug(kLogTarget, "postprocessed metrics payload: {}", *body);
  return send(*body);
}

Result<std::string> MetricsReporter::payload(double now) const {
  // The lock is held only while the registry is serialised. Reshaping and dumping run after it is
  // released.
  const nlohmann::ordered_json metrics =
      registry_.read([](const MetricsRegistry& registry) { return registry.to_json(); });
  try {
    // Reshaping or dump can throw a JSON exception; dump does on invalid UTF-8 in a string. The
    // exception becomes an error, which report() logs and returns as NotSerialized.
    return postprocess_metrics(metrics, timestamp_millis(now), tags_suffix_).dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

ReportOutcome MetricsReporter::send(const std::string& payload) {
  const Result<TrapReply> reply = client_.put_json(submission_url_.str(), payload, kRequestTimeout);
  if (!reply) {
    log::warn(kLogTarget, "Couldn't send metrics: {}", reply.error().message());
    return ReportOutcome::SendFailed;
  }
  if (is_success_status(reply->status)) {
    log::info(kLogTarget, "Successfully sent metrics.");
    return ReportOutcome::Sent;
  }
  log::error(kLogTarget, "Circonus returned {}: {}", reply->status, rejection_excerpt(reply->body));
  return ReportOutcome::Rejected;
}

std::string rejection_excerpt(std::string_view body) {
  // Invalid bytes are replaced before the cut, so the 500-byte limit applies to the repaired text
  // and the cut never splits a character.
  const std::string text = utf8_text::to_valid_lossy(body);
  return std::string(
      utf8_text::prefix_at_char_boundary(text, MetricsReporter::kMaxLoggedBodyBytes));
}

}  // namespace zv::circonus
