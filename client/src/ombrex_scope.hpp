#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "client/src/interned_string.hpp"
#include "client/src/json_helpers.hpp"
#include "utils/src/error.hpp"
#include "utils/src/json/json_reader.hpp"

#include <fmt/format.h>

namespace zv::client {

// OmbrexScope: a universe and one of its projects, the key of the per-project caches. Both
// texts are interned, so scopes are cheap to copy, compare and hash.
class OmbrexScope {
 public:
  OmbrexScope(std::string_view universe, std::string_view project)
      : universe_(universe), project_(project) {}

  // "universe/project"; exactly one "/" is allowed, and either side may be empty.
  static Result<OmbrexScope> try_from(std::string_view text);

  const std::string& get_universe() const { return universe_.str(); }
  const std::string& get_project() const { return project_.str(); }
  // The text form, universe + "/" + project.
  std::string to_string() const { return get_universe() + "/" + get_project(); }

  friend bool operator==(const OmbrexScope&, const OmbrexScope&) = default;
  friend std::strong_ordering operator<=>(const OmbrexScope&, const OmbrexScope&) = default;

  std::size_t hash() const { return universe_.hash() * 31 + project_.hash(); }

 private:
  InternedString universe_;
  InternedString project_;
};

// A scope inside a record: the two members "universe" and "project" of the record itself.
json::ReadResult<OmbrexScope> read_scope_members(const json::ObjectReader& object);
void write_scope_members(OrderedJson& out, const OmbrexScope& scope);

}  // namespace zv::client

template <>
struct std::hash<zv::client::OmbrexScope> {
  std::size_t operator()(const zv::client::OmbrexScope& scope) const { return scope.hash(); }
};

template <>
struct fmt::formatter<zv::client::OmbrexScope> : fmt::formatter<std::string_view> {
  auto format(const zv::client::OmbrexScope& scope, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(scope.to_string(), ctx);
  }
};
