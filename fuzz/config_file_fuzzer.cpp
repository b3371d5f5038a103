// Fuzzes the configuration file as start-up reads it: the whole alerts.conf (framework keys and
// the alerting sections), then the checks start-up makes, the debug text it logs and the cluster
// view it builds from the coordination section.

#include <string_view>

#include "alerts/src/config.hpp"
#include "fuzz/fuzz_targets.hpp"
#include "service/src/coordination/cluster.hpp"
#include "utils/src/json/json_reader.hpp"

void zv::fuzz::fuzz_config_file(std::string_view input) {
  const auto config = zv::json::read_document(input, zanvil::alerts::AlertsConfig::read);
  if (!config) {
    return;
  }
  (void)config->service_config.validate();
  (void)config->validate();
  (void)config->debug();
  (void)zv::service::Cluster::from_config(config->service_config.coordination, "127.0.0.1");
}
