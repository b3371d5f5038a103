/*
 * Reads the JSON description of the fake server into a Description and checks it.
 * Description::read walks the top level through a reader for each part: universes, projects,
 * users, services, failures, data and faults. Each project's configuration objects go through
 * read_project_objects. It fills in the members the project implies from a defaults object and
 * turns JSON-valued text members into strings before the wire reader T::read sees them. load reads
 * a file and then resolves relative descriptor paths against the description's directory.
 * find_universe and find_project search by name in description order.
 */
#include "tools/fake_ombrexd/src/description.hpp"

#include <utility>

#include "tools/fake_ombrexd/src/description_checks.hpp"
#include "utils/src/whole_file.hpp"

namespace zv::fake_ombrexd {
namespace {

using json::Json;
using json::ObjectReader;
using json::ReadResult;

// A configuration object written in its wire form, with the members the project implies
// (`project`, `owner`, ...) filled in when the description leaves them out.
template <client::mog::MogObject T>
ReadResult<T> read_project_object(const Json& value, const Json& defaults) {
  if (!value.is_object()) {
    return std::unexpected(json::invalid_type(value, "a map"));
  }
  Json object = value;
  for (const auto& [key, member] : defaults.items()) {
    // Only absent keys take a default, so an object can still set its own project or owner. For
    // example, the token {"id":"x"} in project pid 1, owner 1, reads as if it also held project 1,
    // owner 1, expires 0 and deleted 0.
    if (!object.contains(key)) {
      object[key] = member;
    }
  }
  return T::read(object);
}

// Members that hold JSON text may be written as JSON in the description.
Json with_text_member(Json object, const char* key) {
  // A member given as JSON is replaced by its dumped text; a string or null passes through
  // unchanged.
  if (object.is_object() && object.contains(key) && !object[key].is_string() &&
      !object[key].is_null()) {
    object[key] = object[key].dump();
  }
  return object;
}

template <client::mog::MogObject T>
ReadResult<std::vector<T>> read_project_objects(const ObjectReader& project, std::string_view key,
                                                const Json& defaults, const char* text_member) {
  // An absent key gives an empty list; a present one must be an array in which every element
  // reads.
  const auto list = ZV_TRY(project.optional(key, [&](const Json& value) {
    return json::read_array(value, [&](const Json& element) {
      return read_project_object<T>(text_member ? with_text_member(element, text_member) : element,
                                    defaults);
    });
  }));
  return list.value_or(std::vector<T>{});
}

ReadResult<std::optional<client::mog::ProjectDeduplicationSettings>> read_dedup_settings(
    const ObjectReader& project, std::uint32_t pid) {
  const Json* value = project.find("deduplication_settings");
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  // A string is kept as the configuration text; any other JSON is dumped into text first, so
  // {"version":1} becomes that JSON as a string.
  const Json configuration = value->is_string() ? *value : Json(value->dump());
  return client::mog::ProjectDeduplicationSettings{pid, configuration.get<std::string>()};
}

ReadResult<ProjectDescription> read_project(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct ProjectDescription"));
  ProjectDescription project;
  project.pid = ZV_TRY(object.required("pid", json::read_u32));
  project.name = ZV_TRY(object.required("name", json::read_string));
  project.owner = ZV_TRY(object.get_or("owner", json::read_u32, 1));
  project.deleted = ZV_TRY(object.get_or("deleted", json::read_bool, false));
  // Every object of the project implies these members. Tokens also default expires and deleted to
  // 0, and watchers default period and sum to 0.
  const Json owned{{"project", project.pid}, {"owner", project.owner}};
  Json token_defaults = owned;
  token_defaults["expires"] = 0u;
  token_defaults["deleted"] = 0u;
  Json watcher_defaults = owned;
  watcher_defaults["period"] = 0u;
  watcher_defaults["sum"] = 0u;
  project.tokens =
      ZV_TRY(read_project_objects<client::mog::Token>(object, "tokens", token_defaults, nullptr));
  project.api_tokens =
      ZV_TRY(read_project_objects<client::mog::ApiToken>(object, "api_tokens", owned, "metadata"));
  project.watchers = ZV_TRY(read_project_objects<client::mog::WatcherNew>(
      object, "watchers", watcher_defaults, "settings"));
  project.deduplication = ZV_TRY(
      read_project_objects<client::mog::Deduplication>(object, "deduplication", owned, nullptr));
  project.deduplication_settings = ZV_TRY(read_dedup_settings(object, project.pid));
  return project;
}

ReadResult<UniverseDescription> read_universe(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct UniverseDescription"));
  UniverseDescription universe;
  universe.id = ZV_TRY(object.required("id", json::read_u32));
  universe.name = ZV_TRY(object.required("name", json::read_string));
  universe.deleted = ZV_TRY(object.get_or("deleted", json::read_bool, false));
  universe.projects = ZV_TRY(object.required("projects", json::array_of(read_project)));
  return universe;
}

ReadResult<UserDescription> read_user(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct UserDescription"));
  UserDescription user;
  user.id = ZV_TRY(object.required("id", json::read_u32));
  user.name = ZV_TRY(object.required("name", json::read_string));
  user.universe = ZV_TRY(object.required("universe", json::read_string));
  user.tokens = ZV_TRY(object.required("tokens", json::array_of(json::read_string)));
  // The access map runs from universe to project to role text.
  const auto access =
      ZV_TRY(object.optional("access", json::map_of(json::map_of(json::read_string))));
  if (access) {
    for (const auto& [universe, projects] : *access) {
      user.access[universe] = {projects.begin(), projects.end()};
    }
  } else {
    // Without an access map, a user gets "admin" under the key "*" in their own universe.
    user.access[user.universe]["*"] = "admin";
  }
  return user;
}

ReadResult<ServiceDescription> read_service(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct ServiceDescription"));
  ServiceDescription service;
  service.name = ZV_TRY(object.required("name", json::read_string));
  service.descriptor = ZV_TRY(object.required("descriptor", json::read_string));
  service.endpoint = ZV_TRY(object.optional("endpoint", json::read_string));
  return service;
}

ReadResult<MogFailure> read_mog_failure(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct MogFailure"));
  const auto code = ZV_TRY(object.required("code", json::read_i32));
  auto text = ZV_TRY(object.required("text", json::read_string));
  // A code of 0 is refused, and the error names the "code" member.
  if (code == 0) {
    return std::unexpected(json::invalid_value(Json(code), "a non-zero code").within_key("code"));
  }
  return MogFailure{.code = code, .text = std::move(text)};
}

ReadResult<std::optional<std::string>> read_workflow_href(const ObjectReader& object) {
  const auto workflow = ZV_TRY(object.optional("workflow", [](const Json& value) {
    return ObjectReader::of(value, "struct OmbrexWorkflowConfig");
  }));
  // A description with no workflow object, or a workflow object without href, gives no href.
  if (!workflow) {
    return std::nullopt;
  }
  return workflow->optional("href", json::read_string);
}

}  // namespace

ReadResult<Description> Description::read(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct Description"));
  Description description;
  description.hostname = ZV_TRY(object.optional("hostname", json::read_string));
  description.workflow_href = ZV_TRY(read_workflow_href(object));
  description.universes = ZV_TRY(object.required("universes", json::array_of(read_universe)));
  // Users and services default to empty lists, and data and faults to default settings, so only
  // universes is required.
  description.users = ZV_TRY(object.get_or("users", json::array_of(read_user), {}));
  description.services = ZV_TRY(object.get_or("services", json::array_of(read_service), {}));
  const auto failures = ZV_TRY(object.optional("mog_failures", json::map_of(read_mog_failure)));
  if (failures) {
    description.mog_failures = {failures->begin(), failures->end()};
  }
  const auto data = ZV_TRY(object.optional("data", GeneratorSettings::read));
  description.data = data.value_or(GeneratorSettings{});
  const auto faults = ZV_TRY(object.optional("faults", FaultSettings::read));
  description.faults = faults.value_or(FaultSettings{});
  // check_description runs on the whole description once every member has read.
  ZV_TRY(check_description(description));
  return description;
}

Result<Description> Description::load(const std::filesystem::path& path) {
  const std::string text = ZV_TRY(utils::read_whole_file(path));
  auto description = ZV_TRY_CTX(json::read_document(text, Description::read),
                                "reading the description " + path.string());
  for (ServiceDescription& service : description.services) {
    // A relative descriptor is resolved against the description file's directory, not the working
    // directory. For example, /etc/f/desc.json with descriptor "svc.json" gives /etc/f/svc.json.
    if (service.descriptor.is_relative()) {
      service.descriptor = path.parent_path() / service.descriptor;
    }
  }
  return description;
}

// The first universe with the name is returned, deleted or not, and null when there is none.
const UniverseDescription* Description::find_universe(std::string_view name) const {
  for (const UniverseDescription& universe : universes) {
    if (universe.name == name) {
      return &universe;
    }
  }
  return nullptr;
}

const ProjectDescription* Description::find_project(std::string_view universe,
                                                    std::string_view project) const {
  // Null when the universe is missing; a project matches by name only, so deleted projects are
  // found too.
  const UniverseDescription* found = find_universe(universe);
  if (found == nullptr) {
    return nullptr;
  }
  for (const ProjectDescription& candidate : found->projects) {
    if (candidate.name == project) {
      return &candidate;
    }
  }
  return nullptr;
}

}  // namespace zv::fake_ombrexd
