#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

// Where a service finds its configuration file and the published service descriptors; each
// location can be moved by an environment variable.
namespace zv::service::env {

// The configuration files to try, in order: ZANVIL_SERVICE_CONFIG_PATH alone when set, else
// "<name>.conf" in the etc root and then in the current directory.
std::vector<std::filesystem::path> service_config_paths(std::string_view name);

// ZANVIL_SERVICE_ETC_PATH when set, else /etc/zanvil/<name>.
std::filesystem::path service_etc_root(std::string_view name);

// ZANVIL_SERVICE_DESCRIPTOR_VARPATH when set, else <prefix>/services.d with the prefix
// ZANVIL_SERVICE_DESCRIPTOR_VARPREFIX or /var/run/ombrexd.
std::filesystem::path var_services_path();

// ZANVIL_SERVICE_DESCRIPTOR_PATH when set.
std::optional<std::filesystem::path> service_descriptor_path();

// The two directories where service descriptors are published: /etc/ombrexd/services.d/ and
// var_services_path().
std::vector<std::filesystem::path> service_descriptor_paths();

// The value of an environment variable, when it is set (also when set to "").
std::optional<std::string> get_env(const char* name);

}  // namespace zv::service::env
