#pragma once

#include <string>
#include <string_view>

#include "service/src/config/config.hpp"
#include "service/src/descriptor/descriptor.hpp"
#include "service/src/service.hpp"
#include "service/src/service_init_options.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "utils/src/error.hpp"
#include "utils/src/json/json_reader.hpp"

// A framework service with no sections of its own, for the tests of what the framework does.
namespace zv::service::service_testing {

// TestConfig: a service configuration that is the framework's keys alone.
struct TestConfig {
  Config service_config;
  static json::ReadResult<TestConfig> read(const json::Json& value);
  std::string debug() const { return service_config.debug(); }
};

using TestService = Service<TestConfig>;

// The secret of test_descriptor().
inline constexpr std::string_view kTestSecret = "s";

// The descriptor of service "svc" at http://127.0.0.1:1 under "/api/svc", secret kTestSecret.
Descriptor test_descriptor();

// Start-up options with the configuration `config_text` and the directories under `dir`.
ServiceInitOptions<TestConfig> test_options(const zv::testing::TempDir& dir,
                                            std::string_view config_text = "{}");

}  // namespace zv::service::service_testing
