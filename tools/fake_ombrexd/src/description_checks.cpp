/*
 * Checks a description after all its members have been read, in five passes run in a fixed order,
 * and stops at the first failure. Each pass walks one list, gathers names, ids or tokens in a
 * std::set so that a second insert reveals a clash, and resolves references through find_universe,
 * find_project and MogStore::is_known_type. Every error is wrapped with the index and key of the
 * member that failed, innermost first, so it points at a place such as an element of "users".
 */
#include "tools/fake_ombrexd/src/description_checks.hpp"

#include <set>
#include <string>

#include "tools/fake_ombrexd/src/mog_store.hpp"

#include <fmt/format.h>

namespace zv::fake_ombrexd {
namespace {

using json::ReadError;
using json::ReadResult;

// Inserts `value`; a value seen before fails with "duplicate <what> <value>".
template <class T>
ReadResult<void> unique(std::set<T>& seen, const T& value, std::string_view what) {
  // set::insert reports false in .second when the value is already there; the message formats the
  // value itself, so T must be formattable by fmt.
  if (!seen.insert(value).second) {
    return std::unexpected(ReadError(fmt::format("duplicate {} {}", what, value)));
  }
  return {};
}

// The error of a check of element `index` of the list `key`, placed there.
ReadResult<void> within(ReadResult<void> checked, std::string_view key, std::size_t index) {
  if (!checked) {
    // The index is added before the key, so the key ends up as the outer part of the location.
    return std::unexpected(std::move(checked).error().within_index(index).within_key(key));
  }
  return {};
}

// `ids` and `pids` are shared across all universes, so project ids clash anywhere on the server,
// while `project_names` is fresh for each universe: the same project name may appear in two
// universes.
ReadResult<void> check_universe(const UniverseDescription& universe, std::set<std::string>& names,
                                std::set<std::uint32_t>& ids, std::set<std::uint32_t>& pids) {
  ZV_TRY(unique(names, universe.name, "universe name"));
  ZV_TRY(unique(ids, universe.id, "universe id"));
  std::set<std::string> project_names;
  for (const ProjectDescription& project : universe.projects) {
    ZV_TRY(unique(pids, project.pid, "project id"));
    ZV_TRY(unique(project_names, project.name, "project name"));
  }
  return {};
}

ReadResult<void> check_universes(const Description& description) {
  std::set<std::string> names;
  std::set<std::uint32_t> ids;
  std::set<std::uint32_t> pids;
  for (std::size_t index = 0; index < description.universes.size(); ++index) {
    ZV_TRY(
        within(check_universe(description.universes[index], names, ids, pids), "universes", index));
  }
  return {};
}

// The user's own universe must exist. An access entry whose project is "*" is not looked up at
// all; the role strings are not checked.
ReadResult<void> check_access(const Description& description, const UserDescription& user) {
  if (description.find_universe(user.universe) == nullptr) {
    return std::unexpected(
        ReadError(fmt::format("unknown universe {}", user.universe)).within_key("universe"));
  }
  for (const auto& [universe, projects] : user.access) {
    for (const auto& [project, role] : projects) {
      if (project != "*" && description.find_project(universe, project) == nullptr) {
        return std::unexpected(ReadError(fmt::format("unknown project {}/{}", universe, project))
                                   .within_key(universe)
                                   .within_key("access"));
      }
    }
  }
  return {};
}

// `tokens` is shared by every user, so one token can belong to only one user, and repeating a
// token within a single user also fails.
ReadResult<void> check_user(const Description& description, const UserDescription& user,
                            std::set<std::string>& tokens) {
  ZV_TRY(check_access(description, user));
  for (const std::string& token : user.tokens) {
    ZV_TRY(unique(tokens, token, "user token"));
  }
  return {};
}

ReadResult<void> check_users(const Description& description) {
  std::set<std::string> tokens;
  for (std::size_t index = 0; index < description.users.size(); ++index) {
    ZV_TRY(within(check_user(description, description.users[index], tokens), "users", index));
  }
  return {};
}

// Only service names are checked for clashes; descriptor files are read later, at login.
ReadResult<void> check_services(const Description& description) {
  std::set<std::string> names;
  for (std::size_t index = 0; index < description.services.size(); ++index) {
    ZV_TRY(
        within(unique(names, description.services[index].name, "service name"), "services", index));
  }
  return {};
}

// An absent projects list means no restriction and passes. Each entry is split at its first slash,
// so "demo/web/x" looks up project "web/x" in universe "demo"; an entry without a slash fails.
ReadResult<void> check_data_projects(const Description& description) {
  if (!description.data.projects) {
    return {};
  }
  for (std::size_t index = 0; index < description.data.projects->size(); ++index) {
    const std::string& name = (*description.data.projects)[index];
    const auto slash = name.find('/');
    if (slash == std::string::npos ||
        description.find_project(name.substr(0, slash), name.substr(slash + 1)) == nullptr) {
      return std::unexpected(ReadError(fmt::format("unknown project {} (universe/project)", name))
                                 .within_index(index)
                                 .within_key("projects")
                                 .within_key("data"));
    }
  }
  return {};
}

// mog_failures is a map, so its types cannot repeat; each key must still be a type the store
// knows.
ReadResult<void> check_mog_failures(const Description& description) {
  for (const auto& [type, failure] : description.mog_failures) {
    if (!MogStore::is_known_type(type)) {
      return std::unexpected(ReadError(fmt::format("unknown configuration-object type {}", type))
                                 .within_key("mog_failures"));
    }
  }
  return {};
}

}  // namespace

// Universes come first because the later passes resolve their references against them.
ReadResult<void> check_description(const Description& description) {
  ZV_TRY(check_universes(description));
  ZV_TRY(check_users(description));
  ZV_TRY(check_services(description));
  ZV_TRY(check_data_projects(description));
  return check_mog_failures(description);
}

}  // namespace zv::fake_ombrexd
