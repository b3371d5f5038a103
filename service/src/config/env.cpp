/*
 * Reads the environment variables that relocate a service's configuration file, etc root and
 * service descriptor directories, and falls back to fixed default locations when they are unset.
 */
#include "service/src/config/env.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace zv::service::env {

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  // The text is copied at once, because later changes to the environment may invalidate the
  // pointer getenv returned.
  return std::string(value);
}

std::vector<std::filesystem::path> service_config_paths(std::string_view name) {
  // An explicit path is the only candidate, so a missing file there is not followed by the default
  // locations.
  if (auto explicit_path = get_env("ZANVIL_SERVICE_CONFIG_PATH")) {
    return {std::filesystem::path(*explicit_path)};
  }
  const std::string file_name = std::string(name) + ".conf";
  // For name "auth" with nothing set, the candidates are /etc/zanvil/auth/auth.conf and then
  // <cwd>/auth.conf.
  std::vector<std::filesystem::path> candidates = {service_etc_root(name) / file_name};
  std::error_code error;
  // If the current directory cannot be determined, that candidate is left out rather than failing.
  const auto current = std::filesystem::current_path(error);
  if (!error) {
    candidates.push_back(current / file_name);
  }
  return candidates;
}

std::filesystem::path service_etc_root(std::string_view name) {
  if (auto etc = get_env("ZANVIL_SERVICE_ETC_PATH")) {
    // The variable replaces the whole root, so the service name is not appended to it.
    return *etc;
  }
  return std::filesystem::path("/etc/zanvil") / name;
}

std::filesystem::path var_services_path() {
  if (auto varpath = get_env("ZANVIL_SERVICE_DESCRIPTOR_VARPATH")) {
    return *varpath;
  }
  // VARPATH takes precedence over VARPREFIX; VARPREFIX only replaces the part before services.d.
  const auto prefix = get_env("ZANVIL_SERVICE_DESCRIPTOR_VARPREFIX").value_or("/var/run/ombrexd");
  return std::filesystem::path(prefix) / "services.d";
}

std::optional<std::filesystem::path> service_descriptor_path() {
  return get_env("ZANVIL_SERVICE_DESCRIPTOR_PATH");
}

std::vector<std::filesystem::path> service_descriptor_paths() {
  return {"/etc/ombrexd/services.d/", var_services_path()};
}

}  // namespace zv::service::env
