/*
 * Builds the start-up options for a benchmark's alerts service: the configuration parsed from the
 * JSON text, the asset, configuration and data roots as subdirectories of `dir`, a descriptor
 * built from fixed fields, and the database switched on. A configuration that fails to parse, or a
 * descriptor that fails to build, goes to or_stop with a label naming which one failed.
 */
#include "bench/support/service_options.hpp"

#include "bench/support/or_stop.hpp"
#include "service/src/config/paths.hpp"
#include "service/src/descriptor/descriptor.hpp"
#include "utils/src/json/json_reader.hpp"

namespace zv::bench {

zv::service::ServiceInitOptions<zanvil::alerts::AlertsConfig> service_options(
    const std::filesystem::path& dir, std::string_view config) {
  zv::service::ServiceInitOptions<zanvil::alerts::AlertsConfig> init;
  init.cfg =
      or_stop(zv::json::read_document(config, zanvil::alerts::AlertsConfig::read), "configuration");
  init.paths = zv::service::Paths{
      .asset_root = dir / "assets", .etc_root = dir / "etc", .data_root = dir / "data"};
  init.descriptor = or_stop(zv::service::Descriptor::from_file({.name = "alerts",
                                                                .server = "http://127.0.0.1:1",
                                                                .secret = "bench-secret",
                                                                .resource = "/api/alerts"}),
                            "descriptor");
  init.common.enable_database = true;
  return init;
}

}  // namespace zv::bench
