/*
 * Reads a filter in either its array or its object form and always writes the compact array. The
 * position of a FilterOp in filter_op_names gives its wire name.
 */
#include "crdb/src/request/filter.hpp"

#include "utils/src/json/json_reader.hpp"

namespace zv::crdb {
namespace {

json::ReadResult<FilterOp> read_filter_op(const json::Json& value) {
  // The result is cast straight to FilterOp, so the enum's order must match filter_op_names.
  return static_cast<FilterOp>(ZV_TRY(json::read_variant(value, filter_op_names)));
}

}  // namespace

std::string_view wire_name(FilterOp op) {
  // Indexes by the enum's value; for example, AtLeast (8) gives "at-least".
  return filter_op_names[static_cast<std::size_t>(op)];
}

json::ReadResult<Filter> read_filter(const json::Json& value) {
  // Any non-array goes to the object reader, whose type error names "struct Filter".
  if (value.is_array()) {
    const auto elements = ZV_TRY(json::read_tuple(value, 2, "an [op, val] array"));
    auto op = ZV_TRY(json::read_element(elements, 0, read_filter_op));
    // A fault in an element carries its position, 0 for op and 1 for val.
    auto val = ZV_TRY(json::read_element(elements, 1, read_elemental_value));
    return Filter{
        .op = std::move(op),
        .val = std::move(val),
    };
  }
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct Filter"));
  auto op = ZV_TRY(object.required("op", read_filter_op));
  auto val = ZV_TRY(object.required("val", read_elemental_value));
  return Filter{
      .op = std::move(op),
      .val = std::move(val),
  };
}

nlohmann::ordered_json to_json(const Filter& filter) {
  return nlohmann::ordered_json::array({wire_name(filter.op), to_json(filter.val)});
}

}  // namespace zv::crdb
