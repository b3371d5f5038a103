#pragma once

#include <ranges>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Sets of ids in SQL conditions without writing them into the statement: the ids are bound as
// one JSON array and read back as rows by json_each, so the statement text stays the same
// (and stays prepared) whatever the number of ids.
namespace zanvil::alerts::store::sqlite {

// The rows of the bound list, for "column IN (...)" and "column NOT IN (...)".
inline constexpr std::string_view kBoundIdListRows = "SELECT value FROM json_each(?)";

// The JSON array text to bind for kBoundIdListRows. A byte that is not UTF-8 is replaced, so
// such an id matches no row instead of failing the whole statement.
template <std::ranges::input_range R>
std::string bound_id_list(const R& ids) {
  auto array = nlohmann::json::array();
  for (const auto& id : ids) {
    array.push_back(id);
  }
  return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zanvil::alerts::store::sqlite
