#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/src/mog/mog_action.hpp"
#include "client/src/mog/mog_result.hpp"
#include "tools/fake_ombrexd/src/description.hpp"
#include "tools/fake_ombrexd/src/mog_types.hpp"
#include "utils/src/json/json_reader.hpp"

namespace zv::fake_ombrexd {

// MogPlace: the universe and, for objects of a project, the project an object belongs to.
struct MogPlace {
  std::string universe;
  std::optional<std::string> project;
};

// MogScope: which objects one request may see and change.
using MogScope = std::function<bool(const MogPlace&)>;

// The codes of failed configuration-object actions (a configured failure has its own code).
namespace mog_code {
inline constexpr std::int32_t kUnknownType = 1;
inline constexpr std::int32_t kNoMatch = 2;
inline constexpr std::int32_t kInvalidObject = 3;
inline constexpr std::int32_t kOutOfScope = 4;
}  // namespace mog_code

// MogStore: the configuration objects of every type in their wire form, answering batches of
// get, create and modify actions. Created and modified objects are checked with the client's
// own readers, so every stored object reads back; they change only what configuration-object
// gets return, not the configuration documents or the crash data.
class MogStore {
 public:
  explicit MogStore(const Description& description);

  static bool is_known_type(std::string_view type) { return MogType::find(type) != nullptr; }

  // One result per action, in order: gets list the visible objects, a create returns the
  // created object, a modify the changed ones; failures carry a non-zero code and a text.
  client::mog::MogResult run(std::vector<client::mog::MogAction> actions, const MogScope& scope);

 private:
  // StoredObject: one object in wire form and where it belongs.
  struct StoredObject {
    json::Json value;
    MogPlace place;
  };

  client::mog::MogActionResult get(const MogType& type, const MogScope& scope) const;
  client::mog::MogActionResult create(const MogType& type, const json::Json& object,
                                      const MogScope& scope);
  client::mog::MogActionResult modify(const MogType& type,
                                      const client::mog::MogAction::Modify& action,
                                      const MogScope& scope);

  // Checks and places an object; fails with a result carrying the action's error code.
  std::expected<StoredObject, client::mog::MogActionResult> admit(const MogType& type,
                                                                  const json::Json& object,
                                                                  const MogScope& scope) const;
  std::optional<MogPlace> place_of(const MogType& type, const json::Json& object) const;
  void remember(const MogType& type, const json::Json& object);
  void add(const MogType& type, json::Json object);

  std::mutex mutex_;
  std::map<std::string, MogFailure> failures_;
  std::map<std::uint32_t, std::string> universe_names_;
  std::map<std::uint32_t, std::pair<std::uint32_t, std::string>> projects_;  // pid: universe, name
  std::map<std::string, std::vector<StoredObject>, std::less<>> objects_;    // by type name
};

}  // namespace zv::fake_ombrexd
