// The example configuration that the package installs is a configuration the service reads,
// and it shows the defaults: read, it equals the empty configuration.

#include <filesystem>

#include "alerts/src/config.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "utils/src/json/json_reader.hpp"

#include <gtest/gtest.h>

namespace zanvil::packaging {
namespace {

TEST(ExampleConfiguration, ReadsAsTheDefaults) {
  const auto text = zv::testing::read_file(std::filesystem::path(ZV_SOURCE_DIR) /
                                           "packaging/alerts.conf.example");
  auto example = zv::json::read_document(text, alerts::AlertsConfig::read);
  ASSERT_TRUE(example.has_value()) << example.error().debug();
  auto defaults = zv::json::read_document("{}", alerts::AlertsConfig::read);
  ASSERT_TRUE(defaults.has_value()) << defaults.error().debug();
  EXPECT_EQ(example->debug(), defaults->debug());
}

}  // namespace
}  // namespace zanvil::packaging
