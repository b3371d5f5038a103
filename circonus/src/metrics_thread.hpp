#pragma once

#include <string>
#include <string_view>

#include "circonus/src/metrics_reporter.hpp"
#include "utils/src/error.hpp"
#include "utils/src/url.hpp"

namespace zv::circonus {

// The trap URL for a check: the relative reference `uuid`/`secret` resolved against the base
// `url`, so a base ending in "/" keeps its path and gains two segments. A base that is not an
// absolute URL, or a reference that does not resolve, is an error.
Result<utils::Url> metrics_submission_url(std::string_view url, std::string_view uuid,
                                          std::string_view secret);

// Starts the detached reporter thread for the check `uuid`/`secret` under the trap base
// `url`, and returns without waiting for it; an unusable URL is returned as the error and no
// thread starts. The thread reports METRICS_REGISTRY once a minute until the process ends.
Result<void> spawn_metrics_thread(std::string url, std::string uuid, std::string secret);

// The reporter thread's body: a jittered first wait, then report() on every whole minute
// counted from the first report. Never returns.
[[noreturn]] void metrics_thread(MetricsReporter reporter);

}  // namespace zv::circonus
