#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "client/src/json_helpers.hpp"
#include "client/src/mog/mog_action.hpp"
#include "utils/src/json/json_reader.hpp"

// The server's answer to a batch of configuration-object actions and the per-action outcomes
// the client keeps from it.
namespace zv::client::mog {

// VecOrSingleObject: an action's result: a JSON array (`Vec`) or any other value (`Single`).
struct VecOrSingleObject {
  std::variant<std::vector<json::Json>, json::Json> value;

  // A JSON value converts to almost anything, so the case is named rather than deduced.
  static VecOrSingleObject vec(std::vector<json::Json> values) {
    VecOrSingleObject out;
    out.value.emplace<0>(std::move(values));
    return out;
  }
  static VecOrSingleObject single(json::Json value) {
    VecOrSingleObject out;
    out.value.emplace<1>(std::move(value));
    return out;
  }

  // The values, a single one as a list of one.
  std::vector<json::Json> into_vec() &&;
  bool operator==(const VecOrSingleObject&) const = default;
};

// MogActionResult: the server's result of one action; `code` 0 means success.
struct MogActionResult {
  VecOrSingleObject result;
  std::int32_t code = 0;
  std::optional<std::string> text;

  std::vector<json::Json> into_vec() && { return std::move(result).into_vec(); }
  bool operator==(const MogActionResult&) const = default;
};

// MogResult: the whole answer: the actions the server ran and one result per action.
struct MogResult {
  std::vector<MogAction> actions;
  std::vector<MogActionResult> results;
  bool operator==(const MogResult&) const = default;
};

// MogActionError: a failed create or modify, with the server's code and text.
struct MogActionError {
  std::int32_t code = 0;
  std::string text;
  std::string type;
  bool operator==(const MogActionError&) const = default;
};

// MogCreateResult: the created object, or why it was not created.
struct MogCreateResult {
  std::variant<json::Json, MogActionError> value;

  static MogCreateResult success(json::Json object) {
    MogCreateResult out;
    out.value.emplace<0>(std::move(object));
    return out;
  }
  static MogCreateResult error(MogActionError error) {
    MogCreateResult out;
    out.value.emplace<1>(std::move(error));
    return out;
  }
  bool operator==(const MogCreateResult&) const = default;
};

// MogModifyResult: success, or why the modification failed.
struct MogModifyResult {
  struct Success {
    bool operator==(const Success&) const = default;
  };
  std::variant<Success, MogActionError> value;
  bool operator==(const MogModifyResult&) const = default;
};

json::ReadResult<VecOrSingleObject> read_vec_or_single_object(const json::Json& value);
json::ReadResult<MogActionResult> read_mog_action_result(const json::Json& value);
json::ReadResult<MogResult> read_mog_result(const json::Json& value);

void to_json(OrderedJson& out, const VecOrSingleObject& value);
void to_json(OrderedJson& out, const MogActionResult& value);
void to_json(OrderedJson& out, const MogResult& value);

}  // namespace zv::client::mog
