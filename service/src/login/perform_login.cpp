/*
 * Logs the service in to one query server and records the universes that server serves in the
 * shared session cache. A stored token is tried first by fetching the configuration document with
 * it. Only when no token is stored, or that fetch fails, does log_in run the HMAC challenge login
 * and have record_login store the new token. perform_login then gathers the deleted universe names
 * when migration is handled and applies a UniverseRegistration. The login record and the
 * registration are two separate write-lock sections, with any network calls outside them.
 */
#include "service/src/login/perform_login.hpp"

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "client/src/config_data.hpp"
#include "service/src/login/deleted_universes.hpp"
#include "service/src/login/login_client.hpp"
#include "service/src/login/universe_registration.hpp"
#include "service/src/service.hpp"
#include "utils/src/log.hpp"

namespace zv::service {
namespace {

constexpr std::string_view kTarget = "zv_service::login";

// The configuration document of the stored login to `url`, if there is one and it still works.
std::optional<client::ConfigData> config_with_stored_token(const ServiceCore& service,
                                                           const utils::Url& url) {
  // session_token holds the read lock only for the lookup and returns a copy, so the fetch below
  // runs without the lock.
  const auto token = service.session_cache().session_token(url);
  if (!token) {
    return std::nullopt;
  }
  // Any failure of this fetch is logged and turned into nullopt, so the caller logs in afresh
  // rather than failing.
  auto config = service.fetch_ombrexd_config(url, *token);
  if (!config) {
    log::warn(kTarget, "{} config failed (will retry via login): {}", url.str(),
              config.error().message());
    return std::nullopt;
  }
  return std::move(*config);
}

// Upserts the login for `url`: try_emplace adds it when the URL is new, otherwise the existing
// entry gets the new token and time, so the map keeps one login per URL.
void record_login(SharedSessionCache& session_cache, const utils::Url& url, std::string token,
                  utils::Clock::time_point now) {
  session_cache.write([&](client::OmbrexdSessionCache& cache) {
    client::Ombrexd login{.session_token = std::move(token), .last_login_time = now};
    const auto [entry, inserted] = cache.ombrexds.try_emplace(url, login);
    if (inserted) {
      log::info(kTarget, "inserted login for {}", url.str());
    } else {
      log::info(kTarget, "updated login for {}", url.str());
      entry->second = std::move(login);
    }
  });
}

// Logs in with a fresh challenge, records the new token and returns the session's document.
Result<client::ConfigData> log_in(ServiceCore& service, const utils::Url& url,
                                  utils::Clock::time_point now) {
  const HmacChallenge challenge = service.descriptor().generate_hmac_challenge();
  const auto api_client = ZV_TRY(login_client(service.ombrexd_http_client_cache()));
  const client::LoginArgs args{
      .service_name = service.name(), .nonce = challenge.nonce, .hmac = challenge.hmac};
  // ZV_TRY returns a login error before anything is recorded, so a failed login leaves the cache
  // unchanged.
  client::OmbrexSession session = ZV_TRY(api_client->login(url, args));
  record_login(service.session_cache(), url, std::move(session.token), now);
  // Only the document is returned; the token was already moved into the cache.
  return std::move(session.config);
}

// Both flags must be set; if either is false, the deleted-universe lookup is skipped.
bool handles_universe_migration(const ServiceCore& service) {
  return service.framework_config().handle_universe_migration &&
         service.init_opts().testing_enable_universe_migration;
}

}  // namespace

Result<void> perform_login(ServiceCore& service, const utils::Url& url,
                           const utils::Url& console_url, utils::Clock::time_point now) {
  std::optional<client::ConfigData> config = config_with_stored_token(service, url);
  if (!config) {
    config = ZV_TRY(log_in(service, url, now));
  }
  // Stays empty when migration is not handled, so no universe is skipped as deleted.
  std::unordered_set<std::string> deleted;
  if (handles_universe_migration(service)) {
    deleted = ZV_TRY(get_deleted_universes_from_mog(service.session_cache(),
                                                    service.ombrexd_http_client_cache(), url));
  }
  // `universes` and `deleted` are held by reference, and both `config` and `deleted` live until
  // the write below has run.
  const UniverseRegistration registration{
      .url = url,
      .console_url = console_url,
      .universes = config->universes,
      .deleted = deleted,
      .now = now,
  };
  service.session_cache().write(
      [&](client::OmbrexdSessionCache& cache) { registration.apply(cache); });
  return {};
}

}  // namespace zv::service
