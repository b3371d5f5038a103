#pragma once

#include <filesystem>
#include <string_view>

#include "alerts/src/server.hpp"
#include "service/src/service_init_options.hpp"

namespace zv::bench {

// What a benchmark's alerts service starts with: the configuration `config` (JSON text), its
// assets, configuration and data below `dir`, a descriptor whose server address is a port where
// nothing listens, and its store.
zv::service::ServiceInitOptions<zanvil::alerts::AlertsConfig> service_options(
    const std::filesystem::path& dir, std::string_view config);

}  // namespace zv::bench
