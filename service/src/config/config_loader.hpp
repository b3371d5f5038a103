#pragma once

#include <concepts>
#include <filesystem>
#include <string>
#include <string_view>

#include "utils/src/error.hpp"
#include "utils/src/error_kinds.hpp"
#include "utils/src/json/json_reader.hpp"

namespace zv::service {

// ServiceConfig: a service's whole configuration record: default-constructible to the built-in
// defaults, and read from the top-level JSON object of the configuration file.
template <class C>
concept ServiceConfig = std::default_initializable<C> && requires(const json::Json& value) {
  { C::read(value) } -> std::same_as<json::ReadResult<C>>;
};

// ConfigFile: the text of the first configuration file that exists, and where it was.
struct ConfigFile {
  std::filesystem::path path;
  std::string text;
};

// Reads the first candidate that exists. None existing is a NotFoundError "no such config
// file"; any other failure to open or read a candidate ends the search with that error.
Result<ConfigFile> read_config_file(std::string_view name);

// Loads the service's configuration file; a missing file is an error.
template <ServiceConfig C>
Result<C> load(std::string_view name) {
  const ConfigFile file = ZV_TRY(read_config_file(name));
  return ZV_TRY_CTX(json::read_document(file.text, [](const json::Json& v) { return C::read(v); }),
                    "reading " + file.path.string());
}

// Like load, but a missing file gives the built-in defaults.
template <ServiceConfig C>
Result<C> open(std::string_view name) {
  auto loaded = load<C>(name);
  if (loaded) {
    return loaded;
  }
  if (loaded.error().template is<utils::NotFoundError>()) {
    return C{};
  }
  return fail(std::move(loaded.error()).context("failed to load configuration file"));
}

}  // namespace zv::service
