#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "circonus/src/metrics_registry.hpp"
#include "circonus/src/trap_client.hpp"
#include "utils/src/error.hpp"
#include "utils/src/url.hpp"

namespace zv::circonus {

// ReportOutcome: how one report ended, as logged.
enum class ReportOutcome {
  Sent,           // the trap answered 2xx
  Rejected,       // the trap answered another status
  SendFailed,     // no answer: connection, TLS, time-out, or the body of a rejection broke off
  NotSerialized,  // the registry could not be written as JSON
};

// MetricsReporter: one report at a time: serialise the registry under its read lock, reshape
// it for the trap with the host tag, PUT it and log the outcome. The reporter thread calls
// report() once a minute; a failed report is only logged, the next one carries the totals.
class MetricsReporter {
 public:
  static constexpr std::chrono::milliseconds kRequestTimeout{5000};
  static constexpr std::size_t kMaxLoggedBodyBytes = 500;

  MetricsReporter(const LockedMetricsRegistry& registry, utils::Url submission_url,
                  std::string_view hostname, TrapClient client);

  // Sends one report stamped with `now` (seconds since the epoch).
  ReportOutcome report(double now);

 private:
  Result<std::string> payload(double now) const;
  ReportOutcome send(const std::string& payload);

  const LockedMetricsRegistry& registry_;
  utils::Url submission_url_;
  std::string tags_suffix_;
  TrapClient client_;
};

// What a rejection log line shows of a reply body: at most the first kMaxLoggedBodyBytes
// bytes, cut back to a character boundary; ill-formed UTF-8 is replaced first.
std::string rejection_excerpt(std::string_view body);

}  // namespace zv::circonus
