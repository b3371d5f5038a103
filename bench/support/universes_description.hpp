#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv::bench {

// The benchmarks' universes: "u0", "u1" and so on.
std::string universe_name(std::size_t index);
std::vector<std::string> universe_names(std::size_t count);

// The substitute query server's description of `universes` universes with one project "p"
// each, which has the fields of `project` besides its id, name and owner (its watchers, say);
// one user who administers them all and whose token is "t"; and the crash data `data`.
std::string universes_description(std::size_t universes, const nlohmann::json& project,
                                  const nlohmann::json& data);

}  // namespace zv::bench
