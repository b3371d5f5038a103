/*
 * Builds the start-up options and the query routing for alerting services created inside tests.
 * service_options parses the configuration JSON and a descriptor, places the three roots under the
 * test's directory and enables the database. route_universe edits a copy of the service's session
 * cache and installs it whole, so queries for one universe reach a chosen server.
 */
#include "alerts/tests/test_setup.hpp"

#include <string>

#include "service/src/config/paths.hpp"
#include "service/src/descriptor/descriptor.hpp"
#include "utils/src/json/json_reader.hpp"
#include "utils/src/time_helpers.hpp"
#include "utils/src/url.hpp"

namespace zanvil::alerts::test {

zv::service::ServiceInitOptions<AlertsConfig> service_options(const zv::testing::TempDir& dir,
                                                              std::string_view config_json,
                                                              std::string_view secret) {
  zv::service::ServiceInitOptions<AlertsConfig> init;
  init.cfg = expect_ok(zv::json::read_document(config_json, AlertsConfig::read), "configuration");
  // All three roots are subdirectories of dir, so each test's files stay inside its own temporary
  // directory.
  init.paths = zv::service::Paths{
      .asset_root = dir / "assets", .etc_root = dir / "etc", .data_root = dir / "data"};
  init.descriptor = expect_ok(zv::service::Descriptor::from_file({.name = "alerts",
                                                                  .server = "http://127.0.0.1:1",
                                                                  .secret = std::string(secret),
                                                                  .resource = "/api/alerts"}),
                              "descriptor");
  init.common.enable_database = true;
  return init;
}

void route_universe(AlertsService& service, const std::string& universe, const std::string& url,
                    const std::string& token) {
  const zv::utils::Url server = expect_ok(zv::utils::Url::parse(url), "query server URL");
  // `cache` is a local copy; edits reach the service only through replace_session_cache below.
  zv::client::OmbrexdSessionCache cache = service.get_session_cache();
  const auto now = zv::utils::Clock::now();
  // insert_or_assign overwrites an earlier entry, so calling again for the same server or universe
  // replaces its token or route. Both entries share `now`, so the session reads as freshly logged
  // in.
  cache.ombrexds.insert_or_assign(
      server, zv::client::Ombrexd{.session_token = token, .last_login_time = now});
  cache.universes.insert_or_assign(
      universe,
      zv::client::OmbrexdUniverse{
          .ombrexd = server, .console_url = server, .projects = {"p"}, .last_heartbeat = now});
  service.replace_session_cache(std::move(cache));
}

}  // namespace zanvil::alerts::test
