/*
 * Builds the inputs for starting a TestService: TestConfig reads only the framework's Config,
 * test_descriptor fixes the name, server, secret and resource, and test_options puts all three
 * root directories under one temporary directory.
 */
#include "service/tests/test_service.hpp"

#include <gtest/gtest.h>

namespace zv::service::service_testing {

json::ReadResult<TestConfig> TestConfig::read(const json::Json& value) {
  // ZV_TRY passes the read error back unchanged.
  auto config = ZV_TRY(Config::read(value));
  return TestConfig{std::move(config)};
}

Descriptor test_descriptor() {
  return Descriptor::from_file({.name = "svc",
                                .server = "http://127.0.0.1:1",
                                .secret = std::string(kTestSecret),
                                .resource = "/api/svc"})
      .value();
}

ServiceInitOptions<TestConfig> test_options(const zv::testing::TempDir& dir,
                                            std::string_view config_text) {
  ServiceInitOptions<TestConfig> init;
  auto config = json::read_document(config_text, TestConfig::read);
  // Configuration text that cannot be read fails the test, which then carries on with a default
  // TestConfig.
  EXPECT_TRUE(config) << config_text;
  init.cfg = std::move(config).value_or(TestConfig{});
  init.paths =
      Paths{.asset_root = dir / "assets", .etc_root = dir / "etc", .data_root = dir / "data"};
  init.descriptor = test_descriptor();
  return init;
}

}  // namespace zv::service::service_testing
