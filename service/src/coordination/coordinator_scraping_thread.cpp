/*
 * Runs on a clustered node that is not the coordinator. spawn_coordination_threads starts a
 * detached thread in run_scraping_loop, which waits an initial jittered delay, creates one HTTP
 * client, and then calls scrape_coordinator repeatedly with jittered pauses. Each scrape sends a
 * signed GET to the coordinator's cluster/coordinator/node_config_sync path, requires status 200,
 * and decodes a compressed NodeConfigSyncResponse. apply_node_config then installs the session
 * cache, the MOG maintainer snapshot and the synchronizer update. A failed scrape is logged and
 * the loop goes on.
 */
#include "service/src/coordination/coordinator_scraping_thread.hpp"

#include <chrono>

#include "service/src/api/node_config_sync.hpp"
#include "service/src/coordination/cluster_auth.hpp"
#include "service/src/httpd/routing/percent_text.hpp"
#include "utils/src/log.hpp"
#include "utils/src/thread_guard.hpp"
#include "utils/src/time_helpers.hpp"

#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

namespace zv::service {
namespace {

// The log target shared by every log line in this file.
constexpr std::string_view kTarget = "zv_service::coordination::coordinator_scraping_thread";
// These segments are appended to the coordinator's URL and are also signed as part of its path.
constexpr std::string_view kNodeConfigPath[] = {"cluster", "coordinator", "node_config_sync"};

Error communication_failure(std::string message) {
  return Error(ClusterCommunicationFailureError{std::move(message)});
}

// Turns a numeric status into a log line, for example 503 into "503 Service Unavailable".
std::string status_line(long status) {
  const auto reason = boost::beast::http::obsolete_reason(
      static_cast<boost::beast::http::status>(static_cast<unsigned>(status)));
  return fmt::format("{} {}", status, std::string_view(reason.data(), reason.size()));
}

// The start of a failed answer's body for the log.
std::string logged_body(const std::string& body) {
  // A body that is not valid UTF-8 is replaced by a fixed message rather than logged raw.
  if (!httpd::is_utf8(body)) {
    return "Unable to get body text";
  }
  // A 1500-byte body is cut to at most 1024 bytes, stepping back so that no multibyte character is
  // split.
  return std::string(cut_at_char_boundary(body, kLoggedBodyBytes));
}

// The request is signed at the moment of sending, so its timestamp is fresh for the coordinator's
// age check.
Result<client::RawResponse> fetch_node_config(const ServiceCore& service,
                                              const client::HttpClient& http,
                                              const RegisteredNode& coordinator,
                                              const CoordinatorScrapingThreadConfig& config) {
  // The shared_ptr keeps the current cluster view alive while the request is signed, even if a
  // reload replaces it meanwhile.
  const auto cluster = service.cluster();
  const cluster_auth::NodeRequest request = cluster_auth::build_authenticated_node_request(
      cluster.get(), client::HttpMethod::Get, coordinator.url, kNodeConfigPath, std::nullopt,
      utils::Clock::now());
  return http.send(
      {.method = request.method, .url = request.url.str(), .timeout = config.coordinator_timeout});
}

// Each piece is optional: the snapshot needs both a maintainer and a snapshot, and an update is
// skipped when no synchronizer is installed.
Result<void> apply_node_config(ServiceCore& service, NodeConfigSyncResponse received) {
  service.replace_session_cache(std::move(received.ombrexd_session_cache));
  const auto maintainer = service.mog_cache_maintainer();
  if (maintainer && received.mog_maintainer_snapshot) {
    log::debug(kTarget, "Applying MOG maintainer snapshot");
    maintainer->apply_snapshot(*received.mog_maintainer_snapshot);
  }
  if (received.cluster_synchronizer_update) {
    if (const auto synchronizer = service.get_cluster_synchronizer()) {
      ZV_TRY(synchronizer->apply_update(*received.cluster_synchronizer_update));
    }
  }
  return {};
}

// Runs until the process ends; configuration errors and HTTP client errors stop the process.
[[noreturn]] void run_scraping_loop(const std::shared_ptr<ServiceCore>& service) {
  const auto& coordination = service->framework_config().coordination;
  if (!coordination) {
    fatal("We're in a cluster without coordination config");
  }
  // The section is copied once, so this loop keeps the timings it started with.
  const CoordinatorScrapingThreadConfig config = coordination->coordinator_scraping_thread;
  // The first scrape waits a jittered initial delay.
  utils::sleep_jitter(config.initial_sleep, config.initial_sleep_jitter);
  log::info(kTarget, "Entered coordinator scraping loop");
  // One client serves every scrape; if it cannot be created, the process stops.
  auto http = client::HttpClient::create();
  if (!http) {
    fatal("Unable to create the HTTP client of the coordinator scraping thread: " +
          http.error().message());
  }
  while (true) {
    const auto started = std::chrono::steady_clock::now();
    // A failed scrape is only logged, and the next one runs after the usual interval.
    if (auto scraped = scrape_coordinator(*service, **http, config); !scraped) {
      log::warn(kTarget, "Unable to scrape the coordinator: {}", scraped.error().debug());
    }
    // The steady clock keeps the logged duration correct when the wall clock moves.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    log::info(kTarget, "Finished scraping the coordinator. coordinator_scrape_duration_secs={}",
              elapsed.count());
    utils::sleep_jitter(config.scrape_interval, config.scrape_interval_jitter);
  }
}

}  // namespace

// For "aé" (é is two bytes) with max_bytes 2, text[2] is a continuation byte, so end drops to 1
// and the result is "a".
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) {
    return text;
  }
  // text is longer than max_bytes, so text[end] stays within bounds inside the loop.
  std::size_t end = max_bytes;
  // Continuation bytes (10xxxxxx) belong to the character that starts before them.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

Result<void> scrape_coordinator(ServiceCore& service, const client::HttpClient& http,
                                const CoordinatorScrapingThreadConfig& config) {
  // The coordinator entry comes from the current cluster view; without it no request is made.
  const auto coordinator = service.get_coordinator_node();
  if (!coordinator) {
    return fail(communication_failure("Unable to find coordinator"));
  }
  const client::RawResponse response =
      ZV_TRY(fetch_node_config(service, http, *coordinator, config));
  // Only 200 counts as success; any other status, including other 2xx codes, fails after logging.
  if (response.status != 200) {
    log::error(kTarget, "Error getting response from upstream. status={}: {}",
               status_line(response.status), logged_body(response.body));
    return fail(communication_failure("Unable to communicate with upstream"));
  }
  // Any decode or decompression error is returned before local state changes.
  NodeConfigSyncResponse received = ZV_TRY(NodeConfigSyncResponse::from_compressed(response.body));
  return apply_node_config(service, std::move(received));
}

Result<void> spawn_coordination_threads(const std::shared_ptr<ServiceCore>& service) {
  // An unclustered node and the coordinator itself both get no thread, and this is success.
  if (!service->cluster() || service->is_cluster_coordinator()) {
    return {};
  }
  // The lambda holds a shared_ptr, keeping the service alive for the whole life of the thread.
  return utils::spawn_guarded_thread("coordinator scraping",
                                     [service] { run_scraping_loop(service); });
}

}  // namespace zv::service
