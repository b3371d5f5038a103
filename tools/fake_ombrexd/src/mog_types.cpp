/*
 * Lists the seven configuration-object types the server keeps. Each entry pairs a client type's
 * name with a canonicalizing reader and with a function that takes the owning ids from a canonical
 * object; find searches that list by name.
 */
#include "tools/fake_ombrexd/src/mog_types.hpp"

#include <array>

#include "client/src/json_helpers.hpp"
#include "client/src/mog/mog_objects.hpp"

namespace zv::fake_ombrexd {
namespace {

using json::Json;
namespace mog = client::mog;

// The reader's error becomes this result's error; a value that reads is written back in the
// client's ordered wire form.
template <mog::MogObject T>
Result<Json> canonical(const Json& object) {
  auto value = T::read(object);
  if (!value) {
    return fail(Error(std::move(value).error()));
  }
  return Json(client::OrderedJson(*value));
}

std::uint32_t member(const Json& object, const char* key) {
  return object.at(key).get<std::uint32_t>();
}

ObjectOwner universe_owner(const Json& object) {
  return {.universe = member(object, "id")};
}

ObjectOwner project_owner(const Json& object) {
  return {.universe = member(object, "universe"), .project = member(object, "pid")};
}

// Deduplication settings carry their project id under "pid", while other project objects carry it
// under "project".
ObjectOwner settings_owner(const Json& object) {
  return {.project = member(object, "pid")};
}

ObjectOwner project_object_owner(const Json& object) {
  return {.project = member(object, "project")};
}

constexpr std::array<MogType, 7> kTypes = {{
    {mog::Universe::mog_type, canonical<mog::Universe>, universe_owner},
    {mog::Project::mog_type, canonical<mog::Project>, project_owner},
    {mog::Token::mog_type, canonical<mog::Token>, project_object_owner},
    {mog::ApiToken::mog_type, canonical<mog::ApiToken>, project_object_owner},
    {mog::Deduplication::mog_type, canonical<mog::Deduplication>, project_object_owner},
    {mog::ProjectDeduplicationSettings::mog_type, canonical<mog::ProjectDeduplicationSettings>,
     settings_owner},
    {mog::WatcherNew::mog_type, canonical<mog::WatcherNew>, project_object_owner},
}};

}  // namespace

const MogType* MogType::find(std::string_view name) {
  // The returned pointer points into a constant array, so it stays valid for the whole program.
  for (const MogType& type : kTypes) {
    if (type.name == name) {
      return &type;
    }
  }
  return nullptr;
}

}  // namespace zv::fake_ombrexd
