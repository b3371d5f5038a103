#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>

#include "utils/src/error.hpp"

namespace SQLite {
class Database;
}

namespace zanvil::alerts::store {

// Project: a row of `projects`, one project name within a universe; alerts and targets
// belong to projects.
struct Project {
  static constexpr std::string_view kTable = "projects";
  static constexpr std::array<std::string_view, 3> kColumns{"id", "universe_id", "name"};

  std::string id;
  std::string universe_id;
  std::string name;

  static auto tie(auto& row) { return std::tie(row.id, row.universe_id, row.name); }
  bool operator==(const Project&) const = default;

  // The id of the project, creating the universe and the project when missing, in one
  // immediate transaction (so two callers never create the same one twice).
  static zv::Result<std::string> ensure_project(SQLite::Database& conn, std::string_view universe,
                                                std::string_view project);

  // The id of the project with that name in the universe with that name; the database's
  // RecordNotFound when there is none.
  static zv::Result<std::string> project_id_from_names(SQLite::Database& conn,
                                                       std::string_view universe,
                                                       std::string_view project);
};

}  // namespace zanvil::alerts::store
