#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/src/json_helpers.hpp"
#include "utils/src/json/json_reader.hpp"

// The configuration document a query server gives for a session: the universes and projects
// the session may see, the user's own universe, the server's endpoints, services and settings.
namespace zv::client {

// OmbrexProject: one project of a universe as the session sees it; `deleted` is non-zero for a
// deleted project.
struct OmbrexProject {
  std::string role;
  std::string name;
  std::uint64_t pid = 0;
  std::uint64_t universe = 0;
  std::uint64_t owner = 0;
  std::uint64_t deleted = 0;
  bool operator==(const OmbrexProject&) const = default;
};

// OmbrexUniverse: the projects of one universe, with details and by name.
struct OmbrexUniverse {
  std::vector<OmbrexProject> projects_ext;
  std::vector<std::string> projects;
  bool operator==(const OmbrexUniverse&) const = default;
};

// OmbrexUserUniverse: the universe the session's user belongs to.
struct OmbrexUserUniverse {
  std::string name;
  std::uint64_t id = 0;
  bool operator==(const OmbrexUserUniverse&) const = default;
};

// OmbrexWorkflowConfig: where the server's workflow integration lives.
struct OmbrexWorkflowConfig {
  std::optional<std::string> href;
  bool operator==(const OmbrexWorkflowConfig&) const = default;
};

// S3: the object-storage bucket the server keeps its data in.
struct S3 {
  std::string bucket;
  std::string region;
  bool operator==(const S3&) const = default;
};

// Storage: the server's storage settings.
struct Storage {
  std::optional<S3> s3;
  bool operator==(const Storage&) const = default;
};

// Endpoint: one listening endpoint of the server.
struct Endpoint {
  std::string protocol;
  std::uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

// OmbrexService: a service registered with the server.
struct OmbrexService {
  std::string name;
  std::optional<std::string> endpoint;
  bool operator==(const OmbrexService&) const = default;
};

// ConfigData: the configuration document of one session.
struct ConfigData {
  std::unordered_map<std::string, OmbrexUniverse> universes;
  std::optional<OmbrexUserUniverse> universe;
  std::unordered_map<std::string, std::vector<Endpoint>> endpoints;
  std::optional<OmbrexWorkflowConfig> workflow;
  std::optional<Storage> storage;
  std::optional<std::string> hostname;
  std::vector<OmbrexService> services;
  bool operator==(const ConfigData&) const = default;
};

json::ReadResult<OmbrexProject> read_ombrex_project(const json::Json& value);
json::ReadResult<OmbrexUniverse> read_ombrex_universe(const json::Json& value);
json::ReadResult<OmbrexUserUniverse> read_ombrex_user_universe(const json::Json& value);
json::ReadResult<OmbrexWorkflowConfig> read_ombrex_workflow_config(const json::Json& value);
json::ReadResult<Storage> read_storage(const json::Json& value);
json::ReadResult<Endpoint> read_endpoint(const json::Json& value);
json::ReadResult<OmbrexService> read_ombrex_service(const json::Json& value);
json::ReadResult<ConfigData> read_config_data(const json::Json& value);
// The ConfigData members of an object that holds other members too (the login answer).
json::ReadResult<ConfigData> read_config_data_members(const json::ObjectReader& object);

void to_json(OrderedJson& out, const OmbrexProject& value);
void to_json(OrderedJson& out, const OmbrexUniverse& value);
void to_json(OrderedJson& out, const OmbrexUserUniverse& value);
void to_json(OrderedJson& out, const OmbrexWorkflowConfig& value);
void to_json(OrderedJson& out, const S3& value);
void to_json(OrderedJson& out, const Storage& value);
void to_json(OrderedJson& out, const Endpoint& value);
void to_json(OrderedJson& out, const OmbrexService& value);
void to_json(OrderedJson& out, const ConfigData& value);
// Adds the ConfigData members to an object that holds other members too.
void write_config_data_members(OrderedJson& out, const ConfigData& value);

}  // namespace zv::client
