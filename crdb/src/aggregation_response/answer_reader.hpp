#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/src/json/json_reader.hpp"

#include <simdjson.h>

// Typed reading of the query server's aggregation answers, which can run to megabytes, over
// simdjson's DOM. Errors are the shared JSON reader's (json::ReadError, same wording, same member
// paths); unlike that reader, a key repeated within one object takes its last value, as answers
// of a peer we do not control are read leniently. Only the answer reader uses this.
namespace zv::crdb::answer {

using Element = simdjson::dom::element;
using Array = simdjson::dom::array;

// Nesting deeper than this is refused, like the shared reader does for every other document.
constexpr std::size_t max_depth = 128;

// The value type read by a reader function `ReadResult<T>(Element)`.
template <class F>
using read_type_t = typename std::invoke_result_t<F, Element>::value_type;

// Parses `text` with `parser`; the element stays valid until the parser parses again or ends.
// A leading byte-order mark is skipped; integers past 64 bits are read as floats.
json::ReadResult<Element> parse(simdjson::dom::parser& parser, std::string_view text);

// The shared reader's error texts, describing a value of the answer.
json::ReadError invalid_type(Element found, std::string_view expected);
json::ReadError invalid_value(Element found, std::string_view expected);

// The errors of the readers below, built only when a value does not fit.
json::ReadError u64_error(Element found);
json::ReadError tuple_error(Element found, std::string_view expected);

// Scalars. An integer counts as unsigned when it is not negative. The readers run once per value
// of an answer, hence inline.
inline std::optional<std::uint64_t> as_u64(Element value) {
  std::uint64_t number = 0;
  if (value.get_uint64().get(number) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  return number;
}

inline json::ReadResult<std::uint64_t> read_u64(Element value) {
  std::uint64_t number = 0;
  if (value.get_uint64().get(number) != simdjson::SUCCESS) [[unlikely]] {
    return std::unexpected(u64_error(value));
  }
  return number;
}

inline json::ReadResult<std::string> read_string(Element value) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) [[unlikely]] {
    return std::unexpected(invalid_type(value, "a string"));
  }
  return std::string(text);
}

// The elements of an array (`expected` names the wanted shape in the type error).
inline json::ReadResult<Array> expect_array(Element value,
                                            std::string_view expected = "a sequence") {
  Array elements;
  if (value.get_array().get(elements) != simdjson::SUCCESS) [[unlikely]] {
    return std::unexpected(invalid_type(value, expected));
  }
  return elements;
}

template <class F>
json::ReadResult<std::vector<read_type_t<F>>> read_array(Element value, F&& read_element) {
  const auto elements = expect_array(value);
  if (!elements) {
    return std::unexpected(elements.error());
  }
  std::vector<read_type_t<F>> out;
  out.reserve(elements->size());
  std::size_t index = 0;
  for (const Element element : *elements) {
    auto item = read_element(element);
    if (!item) {
      return std::unexpected(std::move(item).error().within_index(index));
    }
    out.push_back(std::move(*item));
    ++index;
  }
  return out;
}

// A reader of an array whose elements `read` reads.
template <class F>
auto array_of(F read) {
  return [read](Element value) { return read_array(value, read); };
}

// The elements of `value`, which must be an array of exactly N elements; `expected` describes
// the wanted shape in the errors ("a [name, format] array").
template <std::size_t N>
json::ReadResult<std::array<Element, N>> read_tuple(Element value, std::string_view expected) {
  Array elements;
  if (value.get_array().get(elements) != simdjson::SUCCESS || elements.size() != N) [[unlikely]] {
    return std::unexpected(tuple_error(value, expected));
  }
  std::array<Element, N> out;
  std::size_t index = 0;
  for (const Element element : elements) {
    out[index++] = element;
  }
  return out;
}

// Reads element `index` of a tuple with `read`; an error gets the element's position.
template <std::size_t N, class F>
json::ReadResult<read_type_t<F>> read_element(const std::array<Element, N>& elements,
                                              std::size_t index, F&& read) {
  auto item = read(elements[index]);
  if (!item) {
    return std::unexpected(std::move(item).error().within_index(index));
  }
  return item;
}

// AnswerObject reads the members of one object; unknown keys are ignored and a repeated key
// takes its last value.
class AnswerObject {
 public:
  static json::ReadResult<AnswerObject> of(Element value, std::string_view expected = "a map");

  std::optional<Element> find(std::string_view key) const;

  // A member that must be present ("missing field `key`" otherwise).
  template <class F>
  json::ReadResult<read_type_t<F>> required(std::string_view key, F&& read) const {
    const auto value = find(key);
    if (!value) {
      return std::unexpected(json::missing_field(key));
    }
    return within(key, read(*value));
  }

  // A member that may be absent; absent and null both read as no value.
  template <class F>
  json::ReadResult<std::optional<read_type_t<F>>> optional(std::string_view key, F&& read) const {
    const auto value = find(key);
    if (!value || value->is_null()) {
      return std::optional<read_type_t<F>>();
    }
    auto item = within(key, read(*value));
    if (!item) {
      return std::unexpected(std::move(item).error());
    }
    return std::optional<read_type_t<F>>(std::move(*item));
  }

 private:
  explicit AnswerObject(simdjson::dom::object object) : object_(object) {}

  template <class T>
  static json::ReadResult<T> within(std::string_view key, json::ReadResult<T> result) {
    if (!result) {
      return std::unexpected(std::move(result).error().within_key(key));
    }
    return result;
  }

  simdjson::dom::object object_;
};

}  // namespace zv::crdb::answer
