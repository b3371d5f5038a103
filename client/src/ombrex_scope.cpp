/*
 * Parses and writes OmbrexScope, a universe and project pair. try_from splits the text form at its
 * single slash, while the member helpers read and write the pair as two string members of an
 * enclosing record.
 */
#include "client/src/ombrex_scope.hpp"

#include <utility>

namespace zv::client {

Result<OmbrexScope> OmbrexScope::try_from(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) {
    return fail("Invalid ombrexd scope: missing second part after /");
  }
  // Example: "u1/p1" splits at index 2 into "u1" and "p1"; "u1/p1/x" fails with too many slashes
  // and "u1" fails with a missing part.
  const std::string_view project = text.substr(slash + 1);
  if (project.find('/') != std::string_view::npos) {
    return fail("Invalid ombrexd scope: too many /s");
  }
  return OmbrexScope(text.substr(0, slash), project);
}

json::ReadResult<OmbrexScope> read_scope_members(const json::ObjectReader& object) {
  auto universe = ZV_TRY(object.required("universe", json::read_string));
  auto project = ZV_TRY(object.required("project", json::read_string));
  return OmbrexScope(universe, project);
}

void write_scope_members(OrderedJson& out, const OmbrexScope& scope) {
  out["universe"] = scope.get_universe();
  out["project"] = scope.get_project();
}

}  // namespace zv::client
