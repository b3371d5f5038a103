/*
 * Keeps the configuration objects of the known types in memory, listed by type name, each with the
 * universe and project it belongs to. The constructor loads the description through add; run holds
 * the mutex for a whole batch and answers each action with get, create or modify. Created and
 * modified objects pass admit, which canonicalizes, places and scope-checks them. remember keeps
 * the id-to-name maps that place_of reads.
 */
#include "tools/fake_ombrexd/src/mog_store.hpp"

#include <utility>

#include "client/src/json_helpers.hpp"

#include <fmt/format.h>

namespace zv::fake_ombrexd {
namespace {

using client::OrderedJson;
using client::mog::MogAction;
using client::mog::MogActionResult;
using client::mog::VecOrSingleObject;
using json::Json;
namespace mog = client::mog;

MogActionResult failure(std::int32_t code, std::string text) {
  return {VecOrSingleObject::vec({}), code, std::move(text)};
}

MogActionResult success(VecOrSingleObject result) {
  return {std::move(result), 0, std::nullopt};
}

template <class T>
Json wire(const T& object) {
  return Json(OrderedJson(object));
}

// An object matches when it has every member of the key with an equal value; an empty key matches
// every object.
bool matches(const Json& object, const std::map<std::string, Json>& key) {
  for (const auto& [name, value] : key) {
    if (!object.contains(name) || object[name] != value) {
      return false;
    }
  }
  return true;
}

}  // namespace

MogStore::MogStore(const Description& description) : failures_(description.mog_failures) {
  // Every name passed below is one of the seven in kTypes, so find never yields null here.
  const auto type = [](std::string_view name) { return *MogType::find(name); };
  for (const UniverseDescription& universe : description.universes) {
    // Universes are added before their projects, and projects before their objects, because
    // placing an object reads the maps that adding its universe and project fills.
    add(type(mog::Universe::mog_type),
        wire(mog::Universe{universe.id, universe.name, universe.deleted}));
    for (const ProjectDescription& project : universe.projects) {
      add(type(mog::Project::mog_type), wire(mog::Project{project.pid, universe.id, project.name,
                                                          project.owner, project.deleted}));
      for (const auto& token : project.tokens) {
        add(type(mog::Token::mog_type), wire(token));
      }
      for (const auto& token : project.api_tokens) {
        add(type(mog::ApiToken::mog_type), wire(token));
      }
      for (const auto& watcher : project.watchers) {
        add(type(mog::WatcherNew::mog_type), wire(watcher));
      }
      for (const auto& deduplication : project.deduplication) {
        add(type(mog::Deduplication::mog_type), wire(deduplication));
      }
      if (project.deduplication_settings) {
        add(type(mog::ProjectDeduplicationSettings::mog_type),
            wire(*project.deduplication_settings));
      }
    }
  }
}

mog::MogResult MogStore::run(std::vector<MogAction> actions, const MogScope& scope) {
  std::lock_guard lock(mutex_);
  mog::MogResult answer;
  answer.results.reserve(actions.size());
  for (const MogAction& action : actions) {
    // The type is checked before configured failures, so an unknown type fails with kUnknownType
    // even when a failure is configured under its name.
    const MogType* type = MogType::find(action.type());
    const auto configured = failures_.find(action.type());
    if (type == nullptr) {
      answer.results.push_back(
          failure(mog_code::kUnknownType, fmt::format("unknown type {}", action.type())));
    } else if (configured != failures_.end()) {
      answer.results.push_back(failure(configured->second.code, configured->second.text));
    } else if (std::holds_alternative<MogAction::Get>(action.value)) {
      answer.results.push_back(get(*type, scope));
    } else if (const auto* create = std::get_if<MogAction::Create>(&action.value)) {
      answer.results.push_back(this->create(*type, create->object, scope));
    } else {
      answer.results.push_back(modify(*type, std::get<MogAction::Modify>(action.value), scope));
    }
  }
  answer.actions = std::move(actions);
  return answer;
}

// A type with no stored objects gives an empty list, not a failure; objects the scope refuses are
// left out.
MogActionResult MogStore::get(const MogType& type, const MogScope& scope) const {
  std::vector<Json> visible;
  if (const auto found = objects_.find(type.name); found != objects_.end()) {
    for (const StoredObject& object : found->second) {
      if (scope(object.place)) {
        visible.push_back(object.value);
      }
    }
  }
  return success(VecOrSingleObject::vec(std::move(visible)));
}

MogActionResult MogStore::create(const MogType& type, const Json& object, const MogScope& scope) {
  auto admitted = admit(type, object, scope);
  if (!admitted) {
    return std::move(admitted).error();
  }
  // Recording a new universe or project here lets later actions of the same batch place objects
  // under it.
  remember(type, admitted->value);
  const Json created = admitted->value;
  objects_[std::string(type.name)].push_back(std::move(*admitted));
  return success(VecOrSingleObject::single(created));
}

MogActionResult MogStore::modify(const MogType& type, const MogAction::Modify& action,
                                 const MogScope& scope) {
  if (!action.fields.is_object()) {
    return failure(mog_code::kInvalidObject, "the fields of a modify must be an object");
  }
  auto& stored = objects_[std::string(type.name)];
  std::vector<std::pair<std::size_t, StoredObject>> changes;
  for (std::size_t index = 0; index < stored.size(); ++index) {
    // Objects the scope hides are skipped like non-matches, so a key that matches only hidden
    // objects fails with kNoMatch.
    if (!scope(stored[index].place) || !matches(stored[index].value, action.key)) {
      continue;
    }
    Json changed = stored[index].value;
    changed.update(action.fields);
    auto admitted = admit(type, changed, scope);
    if (!admitted) {
      return std::move(admitted).error();  // nothing is changed unless every match can be
    }
    changes.emplace_back(index, std::move(*admitted));
  }
  if (changes.empty()) {
    return failure(mog_code::kNoMatch, fmt::format("no {} object matches the key", type.name));
  }
  std::vector<Json> modified;
  // Each change is written back at the index it was found at, so a modified object keeps its
  // position in later gets.
  for (auto& [index, object] : changes) {
    remember(type, object.value);
    modified.push_back(object.value);
    stored[index] = std::move(object);
  }
  return success(VecOrSingleObject::vec(std::move(modified)));
}

std::expected<MogStore::StoredObject, MogActionResult> MogStore::admit(
    const MogType& type, const Json& object, const MogScope& scope) const {
  auto value = type.canonical(object);
  if (!value) {
    return std::unexpected(failure(mog_code::kInvalidObject, value.error().message()));
  }
  auto place = place_of(type, *value);
  // An owner id with no known universe or project gives no place, and is reported as out of scope
  // just like a place the scope refuses.
  if (!place || !scope(*place)) {
    return std::unexpected(
        failure(mog_code::kOutOfScope,
                fmt::format("the {} object is outside the caller's scope", type.name)));
  }
  return StoredObject{std::move(*value), std::move(*place)};
}

std::optional<MogPlace> MogStore::place_of(const MogType& type, const Json& object) const {
  const ObjectOwner owner = type.owner(object);
  if (owner.universe) {
    const auto universe = universe_names_.find(*owner.universe);
    if (universe == universe_names_.end()) {
      return std::nullopt;
    }
    // A project is not in projects_ before remember runs, so its place takes the project's own
    // name from the object.
    if (owner.project) {  // a project object names itself
      return MogPlace{universe->second, object.at("name").get<std::string>()};
    }
    return MogPlace{universe->second, std::nullopt};
  }
  // Other objects carry only a project id and are placed through projects_ and then
  // universe_names_; an unknown pid or universe leaves them without a place.
  const auto project = projects_.find(*owner.project);
  if (project == projects_.end()) {
    return std::nullopt;
  }
  const auto universe = universe_names_.find(project->second.first);
  if (universe == universe_names_.end()) {
    return std::nullopt;
  }
  return MogPlace{universe->second, project->second.second};
}

void MogStore::remember(const MogType& type, const Json& object) {
  // Only universes and projects are recorded; a modify that renames one replaces its name for
  // later placements.
  if (type.name == mog::Universe::mog_type) {
    universe_names_[object.at("id").get<std::uint32_t>()] = object.at("name").get<std::string>();
  } else if (type.name == mog::Project::mog_type) {
    projects_[object.at("pid").get<std::uint32_t>()] = {object.at("universe").get<std::uint32_t>(),
                                                        object.at("name").get<std::string>()};
  }
}

void MogStore::add(const MogType& type, Json object) {
  remember(type, object);
  // The place is used unchecked, so every described object must belong to a universe or project
  // added before it.
  auto place = place_of(type, object);
  objects_[std::string(type.name)].push_back({std::move(object), std::move(*place)});
}

}  // namespace zv::fake_ombrexd
