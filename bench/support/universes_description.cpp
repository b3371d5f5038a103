/*
 * Builds the substitute query server's description as JSON text. It holds one universe per index,
 * each with a copy of `project` as its only project, one user with admin access to every universe,
 * and `data` passed through unchanged.
 */
#include "bench/support/universes_description.hpp"

#include <fmt/format.h>

namespace zv::bench {

std::string universe_name(std::size_t index) {
  return fmt::format("u{}", index);
}

std::vector<std::string> universe_names(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t index = 0; index < count; ++index) {
    names.push_back(universe_name(index));
  }
  return names;
}

std::string universes_description(std::size_t universes, const nlohmann::json& project,
                                  const nlohmann::json& data) {
  auto list = nlohmann::json::array();
  nlohmann::json access = nlohmann::json::object();
  for (std::size_t i = 0; i < universes; ++i) {
    nlohmann::json described = project;
    // update overwrites pid, name and owner in the copy, so those fields in `project` never
    // survive. Ids start at 1: universe "u0" gets id 1 and project pid 1.
    described.update({{"pid", i + 1}, {"name", "p"}, {"owner", 1}});
    list.push_back({{"id", i + 1}, {"name", universe_name(i)}, {"projects", {described}}});
    // Access is keyed by universe name, so the single user administers every universe, not only
    // "u0".
    access[universe_name(i)] = {{"*", "admin"}};
  }
  return nlohmann::json{{"universes", list},
                        {"users",
                         {{{"id", 1},
                           {"name", "ada"},
                           {"universe", universe_name(0)},
                           {"tokens", {"t"}},
                           {"access", access}}}},
                        {"data", data}}
      .dump();
}

}  // namespace zv::bench
