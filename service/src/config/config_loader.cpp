/*
 * Finds the service's configuration file by trying env::service_config_paths in order, returning
 * the first one that exists with its text.
 */
#include "service/src/config/config_loader.hpp"

#include <utility>

#include "service/src/config/env.hpp"
#include "utils/src/whole_file.hpp"

namespace zv::service {

Result<ConfigFile> read_config_file(std::string_view name) {
  for (const std::filesystem::path& candidate : env::service_config_paths(name)) {
    // A read error ends the search at once through ZV_TRY; an empty optional means the file is
    // absent, so the next candidate is tried.
    auto text = ZV_TRY(utils::read_file_if_exists(candidate));
    if (text) {
      return ConfigFile{candidate, std::move(*text)};
    }
  }
  return fail(utils::NotFoundError{"no such config file"});
}

}  // namespace zv::service
