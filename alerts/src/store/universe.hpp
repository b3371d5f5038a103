#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>

namespace zanvil::alerts::store {

// Universe: a row of `universes`, one query-server universe that owns alerts or targets.
struct Universe {
  static constexpr std::string_view kTable = "universes";
  static constexpr std::array<std::string_view, 2> kColumns{"id", "name"};

  std::string id;
  std::string name;

  static auto tie(auto& row) { return std::tie(row.id, row.name); }
  bool operator==(const Universe&) const = default;
};

}  // namespace zanvil::alerts::store
