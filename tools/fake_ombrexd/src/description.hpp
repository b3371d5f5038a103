#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/mog/mog_objects.hpp"
#include "tools/fake_ombrexd/src/fault_settings.hpp"
#include "tools/fake_ombrexd/src/generator_settings.hpp"
#include "utils/src/error.hpp"
#include "utils/src/json/json_reader.hpp"

namespace zv::fake_ombrexd {

// ProjectDescription: one project and the configuration objects that belong to it (each with
// `project` set to this project's id).
struct ProjectDescription {
  std::uint32_t pid = 0;
  std::string name;
  std::uint32_t owner = 0;
  bool deleted = false;
  std::vector<client::mog::Token> tokens;
  std::vector<client::mog::ApiToken> api_tokens;
  std::vector<client::mog::WatcherNew> watchers;
  std::vector<client::mog::Deduplication> deduplication;
  std::optional<client::mog::ProjectDeduplicationSettings> deduplication_settings;
};

// UniverseDescription: one universe (tenant). A deleted universe is still listed in
// configuration documents; only its configuration object says it is deleted.
struct UniverseDescription {
  std::uint32_t id = 0;
  std::string name;
  bool deleted = false;
  std::vector<ProjectDescription> projects;
};

// UserDescription: a user with session tokens and, per universe, a role per project ("*" for
// every project of that universe).
struct UserDescription {
  std::uint32_t id = 0;
  std::string name;
  std::string universe;  // the user's own universe
  std::vector<std::string> tokens;
  std::map<std::string, std::map<std::string, std::string>> access;
};

// ServiceDescription: a service that may log in: its name and the descriptor file whose secret
// proves its logins (read at every login, so a regenerated secret is picked up).
struct ServiceDescription {
  std::string name;
  std::filesystem::path descriptor;
  std::optional<std::string> endpoint;
};

// MogFailure: the failure every action on one configuration-object type answers with.
struct MogFailure {
  std::int32_t code = 1;
  std::string text;
};

// Description: everything the substitute query server serves: universes and projects with
// their configuration objects, users and their tokens, the services that may log in, settings
// of its configuration document, the synthetic data and the injected faults.
struct Description {
  std::optional<std::string> hostname;
  std::optional<std::string> workflow_href;
  std::vector<UniverseDescription> universes;
  std::vector<UserDescription> users;
  std::vector<ServiceDescription> services;
  std::map<std::string, MogFailure> mog_failures;  // by configuration-object type
  GeneratorSettings data;
  FaultSettings faults;

  // Checks names and ids for clashes and every reference for a target.
  static json::ReadResult<Description> read(const json::Json& value);
  // Relative descriptor paths are taken from the description file's directory.
  static Result<Description> load(const std::filesystem::path& path);
  // The built-in demo universe that runs when no description is given.
  static Description demo();
  static std::string_view demo_text();

  const UniverseDescription* find_universe(std::string_view name) const;
  const ProjectDescription* find_project(std::string_view universe, std::string_view project) const;
};

}  // namespace zv::fake_ombrexd
