/*
 * Reads and writes the server's answer to a batch of configuration-object actions. read_mog_result
 * takes the "actions" and "results" arrays, and each result holds its "result" value, a "code" and
 * an optional "text"; the writers emit the same shape back. A result keeps whether the server sent
 * an array or a single value, so writing gives back what was read, and into_vec still offers
 * callers one list form.
 */
#include "client/src/mog/mog_result.hpp"

#include <utility>

namespace zv::client::mog {

using json::Json;
using json::ObjectReader;
using json::ReadResult;

// Consumes the object: the array case moves its vector out, and a single value becomes a list of
// one, e.g. {"id":5} yields [{"id":5}].
std::vector<Json> VecOrSingleObject::into_vec() && {
  if (auto* values = std::get_if<std::vector<Json>>(&value)) {
    return std::move(*values);
  }
  std::vector<Json> one;
  one.push_back(std::move(std::get<Json>(value)));
  return one;
}

ReadResult<VecOrSingleObject> read_vec_or_single_object(const Json& value) {
  if (value.is_array()) {
    // Any array, even an empty one, is the Vec case; every other value, null and objects included,
    // is Single.
    return VecOrSingleObject::vec(value.get<std::vector<Json>>());
  }
  return VecOrSingleObject::single(value);
}

ReadResult<MogActionResult> read_mog_action_result(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct MogActionResult"));
  auto result = ZV_TRY(object.required("result", read_vec_or_single_object));
  // A missing "code" reads as 0, the success code.
  const auto code = ZV_TRY(object.get_or("code", json::read_i32, 0));
  auto text = ZV_TRY(object.optional("text", json::read_string));
  return MogActionResult{.result = std::move(result), .code = code, .text = std::move(text)};
}

ReadResult<MogResult> read_mog_result(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct MogResult"));
  auto actions = ZV_TRY(object.required("actions", json::array_of(read_mog_action)));
  // The two arrays are read independently; nothing here checks that there is one result per
  // action.
  auto results = ZV_TRY(object.required("results", json::array_of(read_mog_action_result)));
  return MogResult{.actions = std::move(actions), .results = std::move(results)};
}

void to_json(OrderedJson& out, const VecOrSingleObject& value) {
  if (const auto* values = std::get_if<std::vector<Json>>(&value.value)) {
    out = OrderedJson::array();
    // Items are converted one by one into the ordered JSON type; a single value is converted
    // whole.
    for (const Json& item : *values) {
      out.push_back(OrderedJson(item));
    }
  } else {
    out = OrderedJson(std::get<Json>(value.value));
  }
}

void to_json(OrderedJson& out, const MogActionResult& value) {
  out = OrderedJson::object();
  out["result"] = OrderedJson(value.result);
  // "code" is always written, so an answer read without it is written back with 0.
  out["code"] = value.code;
  set_if_present(out, "text", value.text);
}

void to_json(OrderedJson& out, const MogResult& value) {
  out = OrderedJson::object();
  out["actions"] = value.actions;
  out["results"] = value.results;
}

}  // namespace zv::client::mog
