#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "client/src/json_helpers.hpp"
#include "utils/src/json/json_reader.hpp"

namespace zv::client::mog {

// MogAction: one configuration-object action, written with its kind under "action":
// {"action":"get","type":T}, {"action":"create","type":T,"object":O} or
// {"action":"modify","type":T,"key":{...},"fields":F}.
struct MogAction {
  struct Get {
    std::string type;
    bool operator==(const Get&) const = default;
  };
  struct Create {
    std::string type;
    json::Json object;
    bool operator==(const Create&) const = default;
  };
  struct Modify {
    std::string type;
    std::map<std::string, json::Json> key;
    json::Json fields;
    bool operator==(const Modify&) const = default;
  };

  std::variant<Get, Create, Modify> value;

  static MogAction get(std::string type) { return {Get{std::move(type)}}; }
  static MogAction create(std::string type, json::Json object) {
    return {Create{std::move(type), std::move(object)}};
  }
  static MogAction modify(std::string type, std::map<std::string, json::Json> key,
                          json::Json fields) {
    return {Modify{std::move(type), std::move(key), std::move(fields)}};
  }

  // The object type the action is about, whatever its kind.
  const std::string& type() const;
  bool operator==(const MogAction&) const = default;
};

json::ReadResult<MogAction> read_mog_action(const json::Json& value);
void to_json(OrderedJson& out, const MogAction& value);

// The actions of a request body {"actions": [...]}, as a server receives them.
json::ReadResult<std::vector<MogAction>> read_mog_request_actions(const json::Json& value);

}  // namespace zv::client::mog
