/*
 * Sends register handshakes to a service, either once on demand or from a background thread.
 * attempt reads the descriptor, builds the signed body and posts it; until_accepted repeats
 * attempt with pauses until one succeeds, and run repeats that every repeat interval. Pauses wait
 * on wake_ under mutex_, so the destructor, by setting stopping_ and notifying, ends a pause at
 * once and then joins the thread.
 */
#include "tools/fake_ombrexd/src/handshake_initiator.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "client/src/json_helpers.hpp"
#include "service/src/httpd/routing/route_pattern.hpp"
#include "utils/src/log.hpp"
#include "utils/src/url.hpp"

#include <fmt/format.h>

namespace zv::fake_ombrexd {
namespace {

constexpr std::string_view kTarget = "fake_ombrexd::handshake_initiator";
constexpr std::size_t kQuotedAnswerBytes = 200;

// <server> with the resource's segments and "service" appended.
Result<utils::Url> handshake_url(const ServiceDescriptor& service) {
  // The server comes from the descriptor file, so a malformed one fails only this attempt, and the
  // attempt is retried.
  utils::Url url = ZV_TRY(utils::Url::parse(service.file.server));
  auto segments = service::httpd::split_path(service.file.resource);
  segments.push_back("service");
  utils::url_helpers::add_path_segments(url, segments);
  return url;
}

std::string handshake_body(const service::HmacChallenge& challenge,
                           const HandshakeOptions& options) {
  client::OrderedJson body;
  body["action"] = "register";
  body["nonce"] = challenge.nonce;
  body["hmac"] = challenge.hmac;
  body["url"] = options.url;
  client::set_if_present(body, "service_to_ombrexd_url", options.service_to_ombrexd_url);
  return body.dump();
}

}  // namespace

Result<std::unique_ptr<HandshakeInitiator>> HandshakeInitiator::create(HandshakeOptions options) {
  client::HttpClientOptions http_options;
  http_options.timeout = options.request_timeout;
  auto http = ZV_TRY(client::HttpClient::create(http_options));
  return std::unique_ptr<HandshakeInitiator>(
      new HandshakeInitiator(std::move(options), std::move(http)));
}

HandshakeInitiator::HandshakeInitiator(HandshakeOptions options,
                                       std::shared_ptr<const client::HttpClient> http)
    : options_(std::move(options)), http_(std::move(http)) {}

HandshakeInitiator::~HandshakeInitiator() {
  {
    std::lock_guard lock(mutex_);
    // stopping_ is set under the mutex so that a waiter cannot miss it between checking the
    // predicate and going to sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

Result<void> HandshakeInitiator::attempt() const {
  const ServiceDescriptor service = ZV_TRY(read_service_descriptor(options_.descriptor));
  if (options_.on_descriptor) {
    options_.on_descriptor(service);
  }
  const utils::Url url = ZV_TRY(handshake_url(service));
  const std::string body = handshake_body(service.descriptor.generate_hmac_challenge(), options_);
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "application/json"}};
  const client::RawResponse response = ZV_TRY_CTX(
      http_->send(
          {.method = client::HttpMethod::Post, .url = url.str(), .headers = headers, .body = body}),
      "posting the handshake to " + url.str());
  // Any status outside 200 to 299 fails the attempt, and the error quotes at most the first 200
  // bytes of the answer.
  if (response.status < 200 || response.status >= 300) {
    return fail(fmt::format("{} answered the handshake with {}: {}", url.str(), response.status,
                            std::string_view(response.body).substr(0, kQuotedAnswerBytes)));
  }
  return {};
}

void HandshakeInitiator::start() {
  // A thread object stays joinable after run returns, so a later start never launches a second
  // thread.
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { run(); });
  }
}

void HandshakeInitiator::run() {
  while (until_accepted()) {
    // A repeat interval of 0 ends the thread after the first success; otherwise the thread waits
    // and handshakes again until it is stopped.
    if (options_.repeat_interval.count() == 0 || !wait(options_.repeat_interval)) {
      return;
    }
  }
}

bool HandshakeInitiator::until_accepted() {
  for (std::uint64_t attempts = 1;; ++attempts) {
    const auto outcome = attempt();
    if (outcome) {
      successes_ += 1;
      log::info(kTarget, "Handshake with the service of {} accepted after {} attempt(s)",
                options_.descriptor.string(), attempts);
      return true;
    }
    // The service is often still starting: say so once, then keep trying quietly.
    log::log(kTarget, attempts == 1 ? log::Level::Warn : log::Level::Debug,
             "Handshake attempt {} failed (retrying every {} ms): {}", attempts,
             options_.retry_pause.count(), outcome.error().debug());
    if (!wait(options_.retry_pause)) {
      return false;
    }
  }
}

bool HandshakeInitiator::wait(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  // wait_for with a predicate returns the predicate's last value: true when stopping_ is set,
  // false once the pause has elapsed. So wait is true only for a full pause without a stop.
  return !wake_.wait_for(lock, pause, [this] { return stopping_; });
}

}  // namespace zv::fake_ombrexd
