#include "service/src/config/config.hpp"

#include "service/src/config/config_loader.hpp"
#include "service/src/errors.hpp"
#include "testsupport/src/scoped_env.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "utils/src/time_helpers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zv::service {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using namespace std::chrono_literals;

// FrameworkOnly: a service without sections of its own.
struct FrameworkOnly {
  Config config;
  static json::ReadResult<FrameworkOnly> read(const json::Json& value) {
    return FrameworkOnly{ZV_TRY(Config::read(value))};
  }
};

Result<Config> read_config(std::string_view text) {
  return json::read_document(text, Config::read);
}

std::string read_error(std::string_view text) {
  auto config = read_config(text);
  return config ? "ok" : config.error().message();
}

TEST(Config, EmptyObjectYieldsEveryDefault) {
  const Config config = read_config("{}").value();
  EXPECT_FALSE(config.data_root);
  EXPECT_FALSE(config.etc_root);
  EXPECT_FALSE(config.ssl);
  EXPECT_TRUE(config.http.additional_cors_headers.empty());
  EXPECT_EQ(config.logging.level, "info");
  EXPECT_FALSE(config.database);
  EXPECT_FALSE(config.metrics.enabled);
  EXPECT_EQ(config.metrics.url, kDefaultMetricsUrl);
  EXPECT_TRUE(config.enable_ombrexd_ssl_verification);
  EXPECT_EQ(config.mog_cache_maintainer.parallel_updates, 8u);
  EXPECT_EQ(config.mog_cache_maintainer.ombrexd_update_interval, 60s);
  EXPECT_EQ(config.mog_cache_maintainer.ombrexd_update_interval_jitter, 30s);
  EXPECT_TRUE(config.handle_universe_migration);
  EXPECT_EQ(config.universe_migration_timeout, 1200s);
  EXPECT_FALSE(config.coordination);
  EXPECT_EQ(config.session_cache.write_interval, 60s);
  EXPECT_EQ(config.session_cache.write_jitter, 10s);
  EXPECT_FALSE(config.zanvil);
  EXPECT_FALSE(config.locations_allowed);
  EXPECT_TRUE(config.location_header_validation);
  EXPECT_FALSE(config.shutdown_config);
  EXPECT_EQ(config.auth_cache_ttl, 0s);
}

TEST(Config, ReadsEveryFrameworkKey) {
  const Config config = read_config(R"({
    "data_root": "/d", "etc_root": "/e",
    "ssl": {"key": "/k.pem", "cert": "/c.pem"},
    "http": {"additional_cors_headers": ["x-a"]},
    "logging": {"level": "debug"},
    "database": {"client": "sqlite3", "connection": {"filename": "/x.db"}},
    "metrics": {"enabled": true, "uuid": "u"},
    "enable_ombrexd_ssl_verification": false,
    "mog_cache_maintainer": {"parallel_updates": 2},
    "handle_universe_migration": false,
    "universe_migration_timeout": [90, 5],
    "coordination": {"token": "t", "nodes": [{"url": "http://a:1", "role": "coordinator"}]},
    "session_cache": {"write_jitter": "1s"},
    "zanvil": {"url": "https://reports.example/submit", "token": "z"},
    "locations_allowed": ["^ombrexd\\.example\\.com$"],
    "location_header_validation": false,
    "shutdown_config": {"timeout": "5s", "linger_timeout": "1s"},
    "auth_cache_ttl": "1m 30s",
    "retention": {"anything": "ignored"}
  })")
                            .value();
  EXPECT_EQ(config.data_root, "/d");
  EXPECT_EQ(config.ssl->cert, "/c.pem");
  EXPECT_EQ(config.http.additional_cors_headers, std::vector<std::string>{"x-a"});
  EXPECT_EQ(config.logging.level, "debug");
  EXPECT_EQ(config.database->connection.filename, "/x.db");
  EXPECT_TRUE(config.metrics.enabled);
  EXPECT_EQ(config.metrics.url, kDefaultMetricsUrl);
  EXPECT_EQ(config.mog_cache_maintainer.parallel_updates, 2u);
  EXPECT_EQ(config.mog_cache_maintainer.ombrexd_update_interval, 60s);
  EXPECT_EQ(config.universe_migration_timeout, 90s + 5ns);
  EXPECT_EQ(config.coordination->nodes.at(0).url.str(), "http://a:1/");
  EXPECT_EQ(config.coordination->coordinator_scraping_thread.scrape_interval, 60s);
  EXPECT_EQ(config.session_cache.write_interval, 60s);
  EXPECT_EQ(config.session_cache.write_jitter, 1s);
  EXPECT_EQ(config.zanvil->token, "z");
  ASSERT_TRUE(config.locations_allowed);
  EXPECT_TRUE(config.locations_allowed->matches("ombrexd.example.com"));
  EXPECT_FALSE(config.location_header_validation);
  EXPECT_EQ(config.shutdown_config->timeout, 5s);
  EXPECT_EQ(config.auth_cache_ttl, 90s);
  EXPECT_EQ(read_config(R"({"universe_migration_timeout": {"secs": 7, "nanos": 0}})")
                ->universe_migration_timeout,
            7s);
}

TEST(Config, DebugTextShowsEverySectionInOrderAndRedactsTokens) {
  using utils::format_duration;
  EXPECT_EQ(read_config("{}")->debug(),
            fmt::format("Config {{ data_root: None, etc_root: None, ssl: None, http: {{ "
                        "additional_cors_headers: [] }}, logging: {{ level: \"info\" }}, "
                        "database: None, metrics: {{ enabled: false, url: \"{}\", uuid: \"\" }}, "
                        "enable_ombrexd_ssl_verification: true, mog_cache_maintainer: {{ "
                        "parallel_updates: 8, ombrexd_update_interval: {}, "
                        "ombrexd_update_interval_jitter: {} }}, handle_universe_migration: true, "
                        "universe_migration_timeout: {}, coordination: None, session_cache: {{ "
                        "write_interval: {}, write_jitter: {} }}, zanvil: None, "
                        "locations_allowed: None, location_header_validation: true, "
                        "shutdown_config: None, auth_cache_ttl: {} }}",
                        kDefaultMetricsUrl, format_duration(60s), format_duration(30s),
                        format_duration(1200s), format_duration(60s), format_duration(10s),
                        format_duration(0s)));

  const Config full = read_config(R"({
    "data_root": "/d", "etc_root": "/e", "ssl": {"key": "/k.pem", "cert": "/c.pem"},
    "http": {"additional_cors_headers": ["x-a", "x-b"]},
    "database": {"client": "sqlite3", "connection": {"filename": "/x.db"}},
    "coordination": {"token": "secret-1", "nodes": [{"url": "http://a:1", "role": "coordinator"}]},
    "zanvil": {"url": "https://reports.example/submit", "token": "secret-2"},
    "locations_allowed": ["^o$"],
    "shutdown_config": {"timeout": "5s", "linger_timeout": "1s"},
    "auth_cache_ttl": "5s"
  })")
                          .value();
  const std::string text = full.debug();
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  for (const std::string& section : {
           std::string(R"(data_root: Some("/d"), etc_root: Some("/e"), )"),
           std::string(R"(ssl: Some({ key: "/k.pem", cert: "/c.pem" }), )"),
           std::string("http: { additional_cors_headers: [x-a, x-b] }, "),
           std::string(R"(database: Some({ client: "sqlite3", filename: "/x.db" }), )"),
           std::string(R"(coordination: Some({ nodes: [NodeConfig { url: "http://a:1/", )"
                       R"(role: "coordinator" }], token: <redacted> }), )"),
           std::string(R"(zanvil: Some({ url: "https://reports.example/submit", )"
                       "token: <redacted> }), locations_allowed: Some(RegexSet), "),
           fmt::format("shutdown_config: Some({{ timeout: {}, linger_timeout: {} }}), "
                       "auth_cache_ttl: {} }}",
                       format_duration(5s), format_duration(1s), format_duration(5s)),
       }) {
    EXPECT_NE(text.find(section), std::string::npos) << section << "\nin " << text;
  }
}

TEST(Config, MalformedValuesNameTheKeyAndTheProblem) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"logging": {"level": 3}})",
       "invalid type: integer `3`, expected a string at logging.level"},
      {R"({"logging": {}, "logging": {}})", "duplicate field `logging`"},
      {R"({"ssl": {"key": "/k"}})", "missing field `cert` at ssl"},
      {R"({"coordination": {"nodes": []}})", "missing field `token` at coordination"},
      {R"({"shutdown_config": {"timeout": "1s"}})",
       "missing field `linger_timeout` at shutdown_config"},
      {R"({"database": {"client": "sqlite3"}})", "missing field `connection` at database"},
      {R"({"database": {"client": "sqlite3", "connection": {"url": "postgresql://db/a"}}})",
       "missing field `filename` at database.connection"},
      {R"({"database": {"client": "postgresql", "connection": {"filename": "/x.db"}}})",
       "missing field `url` at database.connection"},
      {R"({"database": {"client": "postgresql", "connection": {"url": 5}}})",
       "invalid type: integer `5`, expected a string at database.connection.url"},
      {R"({"zanvil": {"token": "t"}})", "missing field `url` at zanvil"},
      {R"({"coordination": {"token": "t", "nodes": [{"url": "http://a"}]}})",
       "missing field `role` at coordination.nodes[0]"},
      {R"({"coordination": {"token": "t", "nodes": [{"url": "not a url", "role": "x"}]}})",
       "invalid value: string \"not a url\", expected a string representing a valid url at "
       "coordination.nodes[0].url"},
      {R"({"universe_migration_timeout": "20m"})",
       "invalid type: string \"20m\", expected struct Duration at universe_migration_timeout"},
      {R"({"universe_migration_timeout": {"secs": 1, "nanos": 1000000000}})",
       "invalid value: integer `1000000000`, expected nanos below 1000000000 at "
       "universe_migration_timeout"},
      {R"({"session_cache": {"write_interval": 60}})",
       "invalid type: integer `60`, expected a duration text such as \"10s\" at "
       "session_cache.write_interval"},
      {R"({"mog_cache_maintainer": {"ombrexd_update_interval": "10 parsecs"}})",
       "unknown time unit \"parsecs\", supported units: ns, us, ms, sec, min, hours, days, weeks, "
       "months, years (and few variations) at mog_cache_maintainer.ombrexd_update_interval"},
      {R"({"auth_cache_ttl": 5})",
       "invalid type: integer `5`, expected a duration text such as \"10s\" at auth_cache_ttl"},
      {R"({"metrics": {"enabled": "yes"}})",
       "invalid type: string \"yes\", expected a boolean at metrics.enabled"},
      {R"([])", "invalid type: sequence, expected struct Config"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(read_error(text), expected) << text;
  }
  EXPECT_TRUE(read_error(R"({"locations_allowed": ["("]})").starts_with("Invalid regex"));
  EXPECT_NE(read_error("{\"logging\": ").find("line 1"), std::string::npos);
}

TEST(Config, PostgresqlDatabaseIsReachedByUrlWithoutAFile) {
  const Config config = read_config(R"({"database": {"client": "postgresql",
      "connection": {"url": "postgresql://alerts:s3cret@db.example/alerts?password=two"}}})")
                            .value();
  ASSERT_TRUE(config.database);
  EXPECT_TRUE(config.database->is_postgresql());
  EXPECT_EQ(config.database->connection.url,
            "postgresql://alerts:s3cret@db.example/alerts?password=two");
  EXPECT_EQ(config.database->connection.filename, "");
  EXPECT_EQ(*config.database, Database::postgresql(config.database->connection.url));

  const std::string text = config.debug();
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_EQ(text.find("two"), std::string::npos) << text;
  EXPECT_NE(
      text.find(R"(database: Some({ client: "postgresql", url: )"
                R"("postgresql://alerts:<redacted>@db.example/alerts?password=<redacted>" }))"),
      std::string::npos)
      << text;
}

TEST(Config, ValidationOfTheClusterSection) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({})", "ok"},
      {R"({"coordination": {"token": "", "nodes": []}})",
       "ConfigValidation: Service authentication token for coordination must not be the empty "
       "string"},
      {R"({"coordination": {"token": "t", "nodes": [{"url": "http://a", "role": "Coordinator"}]}})",
       "ConfigValidation: This service is configured to be a cluster, but no node with role "
       "coordinator is present"},
      {R"({"coordination": {"token": "t", "nodes": [{"url": "http://a", "role": "coordinator"},
          {"url": "http://b", "role": "coordinator"}]}})",
       "ConfigValidation: This service is configured to be in a cluster with more than one "
       "coordinator"},
      {R"({"coordination": {"token": "t", "nodes": [{"url": "http://a", "role": "coordinator"},
          {"url": "file:///x", "role": "member"}]}})",
       "ConfigValidation: Node doesn't have a hostname: NodeConfig { url: \"file:///x\", role: "
       "\"member\" }"},
      {R"({"coordination": {"token": "t", "nodes": [{"url": "http://a", "role": "coordinator"},
          {"url": "http://A:80/", "role": "member"}]}})",
       "ConfigValidation: Nodes array has a duplicated node"},
      {R"({"coordination": {"token": "t", "nodes": [{"url": "http://a", "role": "coordinator"},
          {"url": "http://b", "role": "member"}]}})",
       "ok"},
  };
  for (const auto& [text, expected] : cases) {
    const Config config = read_config(text).value();
    const auto valid = config.validate();
    EXPECT_EQ(valid ? "ok" : valid.error().message(), expected) << text;
    if (!valid) {
      EXPECT_TRUE(valid.error().is<ConfigValidationError>());
    }
  }
}

TEST(ConfigDiscovery, ExplicitPathThatIsMissingGivesDefaults) {
  TempDir dir;
  dir.write("etc/svc.conf", R"({"logging": {"level": "debug"}})");
  ScopedEnv config_path("ZANVIL_SERVICE_CONFIG_PATH", (dir / "missing.conf").string());
  ScopedEnv etc("ZANVIL_SERVICE_ETC_PATH", (dir / "etc").string());
  EXPECT_EQ(open<FrameworkOnly>("svc").value().config.logging.level, "info");
  const auto loaded = load<FrameworkOnly>("svc");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "no such config file not found");
}

TEST(ConfigDiscovery, EtcRootFileWinsAndCurrentDirectoryIsTheFallback) {
  TempDir dir;
  const auto cwd = std::filesystem::current_path();
  dir.write("cwd/svc.conf", R"({"logging": {"level": "warn"}})");
  std::filesystem::current_path(dir / "cwd");
  ScopedEnv config_path("ZANVIL_SERVICE_CONFIG_PATH", std::nullopt);
  ScopedEnv etc("ZANVIL_SERVICE_ETC_PATH", (dir / "etc").string());

  EXPECT_EQ(open<FrameworkOnly>("svc").value().config.logging.level, "warn");
  dir.write("etc/svc.conf", R"({"logging": {"level": "debug"}})");
  EXPECT_EQ(open<FrameworkOnly>("svc").value().config.logging.level, "debug");

  // An etc-root candidate that exists but cannot be read is an error, whatever the current
  // directory holds.
  std::filesystem::remove(dir / "etc/svc.conf");
  std::filesystem::create_directory(dir / "etc/svc.conf");
  const auto unreadable = open<FrameworkOnly>("svc");
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "failed to load configuration file");
  EXPECT_NE(unreadable.error().debug().find("Is a directory"), std::string::npos);
}

TEST(ConfigDiscovery, ParseErrorsCarryTheLoadingContext) {
  TempDir dir;
  ScopedEnv config_path("ZANVIL_SERVICE_CONFIG_PATH",
                        dir.write("svc.conf", R"({"logging": {"level": 1}})").string());
  const auto config = open<FrameworkOnly>("svc");
  ASSERT_FALSE(config);
  const auto chain = config.error().chain();
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0], "failed to load configuration file");
  EXPECT_EQ(chain[1], "reading " + (dir / "svc.conf").string());
  EXPECT_EQ(chain[2], "invalid type: integer `1`, expected a string at logging.level");
}

TEST(Paths, DataRootPrecedence) {
  ScopedEnv data_path("ZANVIL_SERVICE_DATA_PATH", "/srv/data");
  ScopedEnv etc("ZANVIL_SERVICE_ETC_PATH", std::nullopt);
  Config config;
  Paths paths = Paths::from_config(config, "alerts");
  EXPECT_EQ(paths.data_root, "/srv/data");  // used as given: no service name appended
  EXPECT_EQ(paths.etc_root, "/etc/zanvil/alerts");
  EXPECT_EQ(paths.asset_root, "/opt/zanvil/services/zanvil-alerts");

  config.data_root = "/from/file";
  config.etc_root = "/etc/other";
  paths = Paths::from_config(config, "alerts");
  EXPECT_EQ(paths.data_root, "/from/file");
  EXPECT_EQ(paths.etc_root, "/etc/other");
  EXPECT_EQ(paths.data_subpath("alerts.db"), "/from/file/alerts.db");
}

TEST(Paths, BuiltInDataRootAppendsTheServiceName) {
  ScopedEnv data_path("ZANVIL_SERVICE_DATA_PATH", std::nullopt);
  const Paths paths = Paths::from_config(Config{}, "alerts");
  const auto expected =
      std::filesystem::exists("/zanvil") ? "/zanvil/var/alerts" : "/var/zanvil/alerts";
  EXPECT_EQ(paths.data_root, expected);
}

TEST(Config, FinalizeFillsTheDefaultDatabaseOnly) {
  Paths paths;
  paths.data_root = "/data";
  Config config;
  finalize_config(config, paths, "alerts");
  EXPECT_EQ(config.db().client, "sqlite3");
  EXPECT_EQ(config.db().connection.filename, "/data/alerts.db");

  Config explicit_db =
      read_config(R"({"database": {"client": "pg", "connection": {"filename": "/x.db"}}})").value();
  finalize_config(explicit_db, paths, "alerts");
  EXPECT_EQ(explicit_db.db().client, "pg");
  EXPECT_EQ(explicit_db.db().connection.filename, "/x.db");
}

}  // namespace
}  // namespace zv::service
