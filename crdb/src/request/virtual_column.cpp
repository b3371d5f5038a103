/*
 * Reads and writes virtual columns, whose implementation appears as a sibling key beside `name`
 * and `type`; quantize_uint is the only implementation handled.
 */
#include "crdb/src/request/virtual_column.hpp"

#include <utility>

namespace zv::crdb {
namespace {

constexpr std::string_view quantize_uint_tag = "quantize_uint";

json::ReadResult<QuantizeUintVirtualColumn> read_quantize_uint(const json::Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct QuantizeUintVirtualColumn"));
  auto backing_column = ZV_TRY(object.required("backing_column", json::read_string));
  const auto size = ZV_TRY(object.required("size", json::read_u64));
  // `offset` is signed while `size` is unsigned, so a negative size fails but a negative offset is
  // read.
  const auto offset = ZV_TRY(object.required("offset", json::read_i64));
  return QuantizeUintVirtualColumn{std::move(backing_column), size, offset};
}

json::ReadResult<VirtualColumnImpl> read_implementation(const json::ObjectReader& object) {
  // The tag is checked first, so an object without it gets the flattened-enum message instead of a
  // missing-field error.
  if (object.find(quantize_uint_tag) == nullptr) {
    return std::unexpected(
        json::ReadError("no variant of enum VirtualColumnImpl found in flattened data"));
  }
  return VirtualColumnImpl(ZV_TRY(object.required(quantize_uint_tag, read_quantize_uint)));
}

}  // namespace

json::ReadResult<VirtualColumn> read_virtual_column(const json::Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct VirtualColumn"));
  auto name = ZV_TRY(object.required("name", json::read_string));
  auto type = ZV_TRY(object.required("type", json::read_string));
  auto column = ZV_TRY(read_implementation(object));
  return VirtualColumn{std::move(name), std::move(type), std::move(column)};
}

nlohmann::ordered_json to_json(const VirtualColumn& column) {
  nlohmann::ordered_json out = {{"name", column.name}, {"type", column.type}};
  // The visitor has one overload for the single alternative; adding an alternative to
  // VirtualColumnImpl stops this from compiling until it is handled.
  std::visit(
      [&out](const QuantizeUintVirtualColumn& impl) {
        out[std::string(quantize_uint_tag)] = {
            {"backing_column", impl.backing_column}, {"size", impl.size}, {"offset", impl.offset}};
      },
      column.column);
  return out;
}

}  // namespace zv::crdb
