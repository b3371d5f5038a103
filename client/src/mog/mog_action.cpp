/*
 * Reads and writes configuration-object actions as JSON objects tagged by an "action" member. A
 * tag's position in the kind-name table is both the variant index chosen when reading and the name
 * written back, so the table's order must match the order of Get, Create and Modify in the
 * variant. Reading checks for an object, resolves the tag, then reads the members the chosen kind
 * requires.
 */
#include "client/src/mog/mog_action.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace zv::client::mog {
namespace {

using json::Json;
using json::ObjectReader;
using json::ReadResult;

constexpr std::array<std::string_view, 3> kActionNames = {"get", "create", "modify"};

// Copies the key object's members into a sorted map, so a key's members are held and written back
// in name order whatever order the answer gave them in.
ReadResult<std::map<std::string, Json>> read_key(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value));
  return std::map<std::string, Json>(object.members().begin(), object.members().end());
}

ReadResult<MogAction> read_case(std::size_t index, const ObjectReader& object) {
  auto type = ZV_TRY(object.required("type", json::read_string));
  if (index == 0) {
    return MogAction::get(std::move(type));
  }
  if (index == 1) {
    auto created = ZV_TRY(object.required("object", json::read_any));
    return MogAction::create(std::move(type), std::move(created));
  }
  // Index 2, and any other index, is read as a modify, with both key and fields required.
  auto key = ZV_TRY(object.required("key", read_key));
  auto fields = ZV_TRY(object.required("fields", json::read_any));
  return MogAction::modify(std::move(type), std::move(key), std::move(fields));
}

}  // namespace

const std::string& MogAction::type() const {
  return std::visit([](const auto& action) -> const std::string& { return action.type; }, value);
}

ReadResult<MogAction> read_mog_action(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "internally tagged enum MogAction"));
  const auto index = ZV_TRY(object.required(
      "action", [](const Json& tag) { return json::read_variant(tag, kActionNames); }));
  return read_case(index, object);
}

ReadResult<std::vector<MogAction>> read_mog_request_actions(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct MogRequest"));
  return object.required("actions", json::array_of(read_mog_action));
}

void to_json(OrderedJson& out, const MogAction& value) {
  out = OrderedJson::object();
  out["action"] = kActionNames[value.value.index()];
  out["type"] = value.type();
  if (const auto* create = std::get_if<MogAction::Create>(&value.value)) {
    out["object"] = OrderedJson(create->object);
  } else if (const auto* modify = std::get_if<MogAction::Modify>(&value.value)) {
    OrderedJson key = OrderedJson::object();
    for (const auto& [name, member] : modify->key) {
      key[name] = OrderedJson(member);
    }
    out["key"] = std::move(key);
    out["fields"] = OrderedJson(modify->fields);
  }
}

}  // namespace zv::client::mog
