/*
 * Checks that a shared-reader value is an array of exactly `size` elements and views those
 * elements in place.
 */
#include "crdb/src/json_readers.hpp"

namespace zv::crdb {

json::ReadResult<std::span<const json::Json>> read_tuple(const json::Json& value, std::size_t size,
                                                         std::string_view expected) {
  const auto elements = json::expect_array(value, expected);
  if (!elements) {
    return std::unexpected(elements.error());
  }
  const json::Json::array_t& array = elements->get();
  // A wrong length reports the actual count. The returned span is valid only while `value` lives.
  if (array.size() != size) {
    return std::unexpected(json::invalid_length(array.size(), expected));
  }
  return std::span<const json::Json>(array);
}

}  // namespace zv::crdb
