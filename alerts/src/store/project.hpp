#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>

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
};

}  // namespace zanvil::alerts::store
