#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zv::service {

struct Config;

// Paths: the three root directories of a running service.
struct Paths {
  std::filesystem::path asset_root;  // read-only assets shipped with the service
  std::filesystem::path etc_root;    // configuration
  std::filesystem::path data_root;   // writable state: database, session cache, descriptor

  // Resolves the roots from the configuration, the environment and the file system.
  static Paths from_config(const Config& config, std::string_view name);

  std::filesystem::path data_subpath(const std::filesystem::path& relative) const {
    return data_root / relative;
  }

  // Paths { asset_root: "...", etc_root: "...", data_root: "..." }
  std::string debug() const;
};

}  // namespace zv::service
