#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "utils/src/json/json_reader.hpp"

// Reader building blocks of the query model: fixed-length arrays, the wire form of several
// small records (a filter `[op, val]`, a column `[name, format]`, a histogram entry
// `[label, count]`), and readers of arrays and maps composed from element readers.
namespace zv::crdb {

// The elements of `value`, which must be an array of exactly `size` elements; `expected`
// describes the wanted shape in the errors ("a [name, format] array").
json::ReadResult<std::span<const json::Json>> read_tuple(const json::Json& value, std::size_t size,
                                                         std::string_view expected);

// Reads element `index` of an array with `read`; an error gets the element's position.
template <class F>
json::ReadResult<json::read_type_t<F>> read_element(std::span<const json::Json> elements,
                                                    std::size_t index, F&& read) {
  auto item = read(elements[index]);
  if (!item) {
    return std::unexpected(std::move(item).error().within_index(index));
  }
  return item;
}

// A reader of an array whose elements `read` reads.
template <class F>
auto array_of(F read) {
  return [read](const json::Json& value) { return json::read_array(value, read); };
}

// A reader of an object whose member values `read` reads, into a hash map.
template <class F>
auto map_of(F read) {
  using Map = std::unordered_map<std::string, json::read_type_t<F>>;
  return [read](const json::Json& value) -> json::ReadResult<Map> {
    const auto object = ZV_TRY(json::ObjectReader::of(value));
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

}  // namespace zv::crdb
