#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/src/error.hpp"

#include <nlohmann/json.hpp>

// Strict, typed reading of JSON: duplicate keys are errors, every typed reader reports what
// it expected and what it found, and errors carry the path of the offending member so that a
// user can find the fault in a long document.
namespace zv::json {

using Json = nlohmann::json;

// ReadError: why a JSON text could not be read as the expected value, and where.
class ReadError {
 public:
  explicit ReadError(std::string reason) : reason_(std::move(reason)) {}

  // "<reason> at <path>" (or the bare reason at the document's root).
  std::string message() const;
  const std::string& reason() const { return reason_; }
  // The path of the member, such as `filter[0]["timestamp.received"][0].op`.
  std::string path() const;

  // Prefixes the path as the error travels out of a member or an element.
  ReadError&& within_key(std::string_view key) &&;
  ReadError&& within_index(std::size_t index) &&;

 private:
  std::string reason_;
  std::vector<std::string> segments_;  // innermost first
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// The value type read by a reader function `ReadResult<T>(const Json&)`.
template <class F>
using read_type_t = typename std::invoke_result_t<F, const Json&>::value_type;

// DuplicateKeys: what a key repeated within one object means. What users send is read
// strictly; answers of the query server, a peer we do not control, keep the last value so that
// a repeated key in a member we ignore does not make the whole answer unreadable.
enum class DuplicateKeys { Reject, KeepLast };

// Parses exactly one JSON value (white space around it allowed); by default a key repeated
// within one object is an error naming the key.
ReadResult<Json> parse(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::Reject);

// Error builders in the wording used throughout the system.
std::string describe(const Json& value);  // `integer `5``, `string "x"`, `sequence`, ...
ReadError invalid_type(const Json& found, std::string_view expected);
ReadError invalid_value(const Json& found, std::string_view expected);
ReadError invalid_length(std::size_t length, std::string_view expected);
ReadError missing_field(std::string_view field);
ReadError duplicate_field(std::string_view field);
ReadError unknown_variant(std::string_view found, std::span<const std::string_view> expected);

// Scalars.
ReadResult<std::string> read_string(const Json& value);
ReadResult<bool> read_bool(const Json& value);
ReadResult<double> read_f64(const Json& value);  // any JSON number
ReadResult<std::uint64_t> read_u64(const Json& value);
ReadResult<std::uint32_t> read_u32(const Json& value);
ReadResult<std::uint16_t> read_u16(const Json& value);
ReadResult<std::int64_t> read_i64(const Json& value);
ReadResult<std::int32_t> read_i32(const Json& value);
ReadResult<std::size_t> read_usize(const Json& value);
// Any JSON value, kept as it is.
inline ReadResult<Json> read_any(const Json& value) {
  return value;
}

// A string that must be one of `names`; returns its index.
ReadResult<std::size_t> read_variant(const Json& value, std::span<const std::string_view> names);

// The elements of an array (`expected` names the wanted shape in the type error).
ReadResult<std::reference_wrapper<const Json::array_t>> expect_array(
    const Json& value, std::string_view expected = "a sequence");

template <class F>
ReadResult<std::vector<read_type_t<F>>> read_array(const Json& value, F&& read_element) {
  auto elements = expect_array(value);
  if (!elements) {
    return std::unexpected(std::move(elements).error());
  }
  std::vector<read_type_t<F>> out;
  out.reserve(elements->get().size());
  std::size_t index = 0;
  for (const Json& element : elements->get()) {
    auto item = read_element(element);
    if (!item) {
      return std::unexpected(std::move(item).error().within_index(index));
    }
    out.push_back(std::move(*item));
    ++index;
  }
  return out;
}

// The elements of `value`, which must be an array of exactly `size` elements; `expected`
// describes the wanted shape in the errors ("a [name, format] array").
ReadResult<std::span<const Json>> read_tuple(const Json& value, std::size_t size,
                                             std::string_view expected);

// Reads element `index` of an array with `read`; an error gets the element's position.
template <class F>
ReadResult<read_type_t<F>> read_element(std::span<const Json> elements, std::size_t index,
                                        F&& read) {
  auto item = read(elements[index]);
  if (!item) {
    return std::unexpected(std::move(item).error().within_index(index));
  }
  return item;
}

// A reader of an array whose elements `read` reads.
template <class F>
auto array_of(F read) {
  return [read](const Json& value) { return read_array(value, read); };
}

// ObjectReader reads the members of one JSON object; unknown keys are ignored.
class ObjectReader {
 public:
  static ReadResult<ObjectReader> of(const Json& value, std::string_view expected = "a map");

  const Json* find(std::string_view key) const;
  const Json::object_t& members() const { return *object_; }

  // A member that must be present ("missing field `key`" otherwise).
  template <class F>
  ReadResult<read_type_t<F>> required(std::string_view key, F&& read) const {
    const Json* value = find(key);
    if (value == nullptr) {
      return std::unexpected(missing_field(key));
    }
    return within(key, read(*value));
  }

  // A member that may be absent; absent and null both read as no value.
  template <class F>
  ReadResult<std::optional<read_type_t<F>>> optional(std::string_view key, F&& read) const {
    const Json* value = find(key);
    if (value == nullptr || value->is_null()) {
      return std::optional<read_type_t<F>>();
    }
    auto item = within(key, read(*value));
    if (!item) {
      return std::unexpected(std::move(item).error());
    }
    return std::optional<read_type_t<F>>(std::move(*item));
  }

  // A member that takes `fallback` when absent (a present null is read like any value).
  template <class F>
  ReadResult<read_type_t<F>> get_or(std::string_view key, F&& read, read_type_t<F> fallback) const {
    const Json* value = find(key);
    if (value == nullptr) {
      return fallback;
    }
    return within(key, read(*value));
  }

 private:
  explicit ObjectReader(const Json::object_t& object) : object_(&object) {}

  template <class T>
  static ReadResult<T> within(std::string_view key, ReadResult<T> result) {
    if (!result) {
      return std::unexpected(std::move(result).error().within_key(key));
    }
    return result;
  }

  const Json::object_t* object_;
};

// A reader of an object whose member values `read` reads, into a hash map by key.
template <class F>
auto map_of(F read) {
  using Map = std::unordered_map<std::string, read_type_t<F>>;
  return [read](const Json& value) -> ReadResult<Map> {
    const auto object = ZV_TRY(ObjectReader::of(value));
    Map out;
    out.reserve(object.members().size());
    for (const auto& [key, member] : object.members()) {
      auto item = read(member);
      if (!item) {
        return std::unexpected(std::move(item).error().within_key(key));
      }
      out.emplace(key, std::move(*item));
    }
    return out;
  };
}

// Reads a whole document: parse, then `read` at its root; the error is a zv::Error carrying
// the ReadError.
template <class F>
Result<read_type_t<F>> read_document(std::string_view text, F&& read,
                                     DuplicateKeys duplicates = DuplicateKeys::Reject) {
  auto document = parse(text, duplicates);
  if (!document) {
    return std::unexpected(Error(std::move(document).error()));
  }
  auto value = read(*document);
  if (!value) {
    return std::unexpected(Error(std::move(value).error()));
  }
  return std::move(*value);
}

}  // namespace zv::json
