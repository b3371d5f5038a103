/*
 * Resolves a service's asset, etc and data roots. For each root, an explicit configuration value
 * wins, then an environment variable, then a default; the data default depends on whether /zanvil
 * exists.
 */
#include "service/src/config/paths.hpp"

#include <system_error>

#include "service/src/config/config.hpp"
#include "service/src/config/env.hpp"

#include <fmt/format.h>

namespace zv::service {
namespace {

std::filesystem::path default_data_root(std::string_view name) {
  std::error_code error;
  const bool zanvil_exists = std::filesystem::exists("/zanvil", error);
  // A missing /zanvil just selects the other default; any other error while checking it stops the
  // process.
  if (error && error != std::errc::no_such_file_or_directory) {
    fatal(fmt::format("Unable to determine if /zanvil exists: {}", error.message()));
  }
  if (zanvil_exists) {
    return std::filesystem::path("/zanvil/var") / name;
  }
  return std::filesystem::path("/var/zanvil") / name;
}

}  // namespace

Paths Paths::from_config(const Config& config, std::string_view name) {
  Paths paths;
  // value_or evaluates the env/default root even when the configuration sets one; that value is
  // then discarded.
  paths.etc_root = config.etc_root.value_or(env::service_etc_root(name));
  if (config.data_root) {
    paths.data_root = *config.data_root;
  } else if (auto data_path = env::get_env("ZANVIL_SERVICE_DATA_PATH")) {
    paths.data_root = *data_path;
  } else {
    paths.data_root = default_data_root(name);
  }
  // Neither configuration nor environment can change this root; for name "auth" it is
  // /opt/zanvil/services/zanvil-auth.
  paths.asset_root = std::filesystem::path("/opt/zanvil/services/zanvil-" + std::string(name));
  return paths;
}

std::string Paths::debug() const {
  // The doubled braces are fmt escapes that print literal { and }.
  return fmt::format("Paths {{ asset_root: \"{}\", etc_root: \"{}\", data_root: \"{}\" }}",
                     asset_root.string(), etc_root.string(), data_root.string());
}

}  // namespace zv::service
