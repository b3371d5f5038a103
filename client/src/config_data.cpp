/*
 * Reads the configuration-data structs from a parsed JSON document and writes them back as ordered
 * JSON. Each reader opens the value as an object labelled with its struct name and reads members
 * through required, optional or get_or, returning early at the first ZV_TRY failure. Writers emit
 * members in a fixed order, write optionals through set_if_present and write maps through
 * write_sorted_map. The ConfigData members have their own reader and writer, which work on an
 * object the caller has already opened or created.
 */
#include "client/src/config_data.hpp"

#include <utility>

namespace zv::client {
namespace {

using json::Json;
using json::ObjectReader;
using json::ReadResult;

// Both bucket and region are required, while S3 itself is optional inside Storage.
ReadResult<S3> read_s3(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct S3"));
  auto bucket = ZV_TRY(object.required("bucket", json::read_string));
  auto region = ZV_TRY(object.required("region", json::read_string));
  return S3{.bucket = std::move(bucket), .region = std::move(region)};
}

}  // namespace

ReadResult<OmbrexProject> read_ombrex_project(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct OmbrexProject"));
  auto role = ZV_TRY(object.required("role", json::read_string));
  auto name = ZV_TRY(object.required("name", json::read_string));
  // Numeric ids are read as unsigned 64-bit values. Members are read in this order, so when
  // several are bad, the first one listed here is the one reported.
  const auto pid = ZV_TRY(object.required("pid", json::read_u64));
  const auto universe = ZV_TRY(object.required("universe", json::read_u64));
  const auto owner = ZV_TRY(object.required("owner", json::read_u64));
  const auto deleted = ZV_TRY(object.required("deleted", json::read_u64));
  return OmbrexProject{
      .role = std::move(role),
      .name = std::move(name),
      .pid = pid,
      .universe = universe,
      .owner = owner,
      .deleted = deleted,
  };
}

ReadResult<OmbrexUniverse> read_ombrex_universe(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct OmbrexUniverse"));
  // A single bad project or non-string name fails the whole universe.
  auto projects_ext = ZV_TRY(object.required("projects_ext", json::array_of(read_ombrex_project)));
  auto projects = ZV_TRY(object.required("projects", json::array_of(json::read_string)));
  return OmbrexUniverse{.projects_ext = std::move(projects_ext), .projects = std::move(projects)};
}

ReadResult<OmbrexUserUniverse> read_ombrex_user_universe(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct OmbrexUserUniverse"));
  auto name = ZV_TRY(object.required("name", json::read_string));
  const auto id = ZV_TRY(object.required("id", json::read_u64));
  return OmbrexUserUniverse{.name = std::move(name), .id = id};
}

ReadResult<OmbrexWorkflowConfig> read_ombrex_workflow_config(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct OmbrexWorkflowConfig"));
  // An absent href leaves the optional empty rather than failing.
  auto href = ZV_TRY(object.optional("href", json::read_string));
  return OmbrexWorkflowConfig{.href = std::move(href)};
}

ReadResult<Storage> read_storage(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct Storage"));
  auto s3 = ZV_TRY(object.optional("s3", read_s3));
  return Storage{.s3 = std::move(s3)};
}

ReadResult<Endpoint> read_endpoint(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct Endpoint"));
  auto protocol = ZV_TRY(object.required("protocol", json::read_string));
  // The port is read as a 16-bit number.
  const auto port = ZV_TRY(object.required("port", json::read_u16));
  return Endpoint{.protocol = std::move(protocol), .port = port};
}

ReadResult<OmbrexService> read_ombrex_service(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct OmbrexService"));
  auto name = ZV_TRY(object.required("name", json::read_string));
  auto endpoint = ZV_TRY(object.optional("endpoint", json::read_string));
  return OmbrexService{.name = std::move(name), .endpoint = std::move(endpoint)};
}

// Opens the value as an object, then hands the reader to read_config_data_members.
ReadResult<ConfigData> read_config_data(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct ConfigData"));
  return read_config_data_members(object);
}

// Only universes is required: endpoints and services fall back to empty collections when absent,
// and the other members stay unset.
ReadResult<ConfigData> read_config_data_members(const ObjectReader& object) {
  ConfigData config;
  config.universes = ZV_TRY(object.required("universes", json::map_of(read_ombrex_universe)));
  config.universe = ZV_TRY(object.optional("universe", read_ombrex_user_universe));
  config.endpoints =
      ZV_TRY(object.get_or("endpoints", json::map_of(json::array_of(read_endpoint)), {}));
  config.workflow = ZV_TRY(object.optional("workflow", read_ombrex_workflow_config));
  config.storage = ZV_TRY(object.optional("storage", read_storage));
  config.hostname = ZV_TRY(object.optional("hostname", json::read_string));
  config.services = ZV_TRY(object.get_or("services", json::array_of(read_ombrex_service), {}));
  return config;
}

// Ordered JSON keeps insertion order, so members come out in the order assigned here rather than
// alphabetically.
void to_json(OrderedJson& out, const OmbrexProject& value) {
  out = OrderedJson::object();
  out["role"] = value.role;
  out["name"] = value.name;
  out["pid"] = value.pid;
  out["universe"] = value.universe;
  out["owner"] = value.owner;
  out["deleted"] = value.deleted;
}

void to_json(OrderedJson& out, const OmbrexUniverse& value) {
  out = OrderedJson::object();
  out["projects_ext"] = value.projects_ext;
  out["projects"] = value.projects;
}

void to_json(OrderedJson& out, const OmbrexUserUniverse& value) {
  out = OrderedJson::object();
  out["name"] = value.name;
  out["id"] = value.id;
}

void to_json(OrderedJson& out, const OmbrexWorkflowConfig& value) {
  out = OrderedJson::object();
  set_if_present(out, "href", value.href);
}

void to_json(OrderedJson& out, const S3& value) {
  out = OrderedJson::object();
  out["bucket"] = value.bucket;
  out["region"] = value.region;
}

void to_json(OrderedJson& out, const Storage& value) {
  out = OrderedJson::object();
  set_if_present(out, "s3", value.s3);
}

void to_json(OrderedJson& out, const Endpoint& value) {
  out = OrderedJson::object();
  out["protocol"] = value.protocol;
  out["port"] = value.port;
}

void to_json(OrderedJson& out, const OmbrexService& value) {
  out = OrderedJson::object();
  out["name"] = value.name;
  set_if_present(out, "endpoint", value.endpoint);
}

// Starts from a fresh object, since write_config_data_members alone only adds to whatever out
// already holds.
void to_json(OrderedJson& out, const ConfigData& value) {
  out = OrderedJson::object();
  write_config_data_members(out, value);
}

// Assigns into out without clearing it, so members the caller already put there stay. endpoints
// and services are written even when empty, matching the defaults they are read with.
void write_config_data_members(OrderedJson& out, const ConfigData& value) {
  out["universes"] = write_sorted_map(value.universes);
  set_if_present(out, "universe", value.universe);
  out["endpoints"] = write_sorted_map(value.endpoints);
  set_if_present(out, "workflow", value.workflow);
  set_if_present(out, "storage", value.storage);
  set_if_present(out, "hostname", value.hostname);
  out["services"] = value.services;
}

}  // namespace zv::client
