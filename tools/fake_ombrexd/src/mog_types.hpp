#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/src/error.hpp"
#include "utils/src/json/json_reader.hpp"

namespace zv::fake_ombrexd {

// ObjectOwner: where a configuration object belongs: its universe id, and its project id for
// objects of a project.
struct ObjectOwner {
  std::optional<std::uint32_t> universe;  // set for universes and projects
  std::optional<std::uint32_t> project;   // set for everything but universes
};

// MogType: one configuration-object type the server keeps: its type name, how an object of it
// is checked and brought to its canonical wire form (with the client's own reader and writer,
// so that stored objects always read back), and where an object belongs.
struct MogType {
  std::string_view name;
  // The object read as the type and written back; the reader's error otherwise.
  Result<json::Json> (*canonical)(const json::Json& object);
  // Where a canonical object belongs.
  ObjectOwner (*owner)(const json::Json& object);

  // The type called `name`, or null.
  static const MogType* find(std::string_view name);
};

}  // namespace zv::fake_ombrexd
