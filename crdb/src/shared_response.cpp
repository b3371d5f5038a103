#include "crdb/src/shared_response.hpp"

#include <utility>

#include "utils/src/json/json_reader.hpp"

namespace zv::crdb {
namespace {

using json::Json;

json::ReadResult<Column> read_column(const Json& value) {
  const auto elements = ZV_TRY(json::read_tuple(value, 2, "a [name, format] array"));
  auto name = ZV_TRY(json::read_element(elements, 0, json::read_string));
  auto format = ZV_TRY(json::read_element(elements, 1, json::read_string));
  return Column{std::move(name), std::move(format)};
}

json::ReadResult<Pagination> read_pagination(const Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct Pagination"));
  auto limit = ZV_TRY(object.required("limit", json::read_u64));
  auto offset = ZV_TRY(object.required("offset", json::read_u64));
  return Pagination{
      .limit = std::move(limit),
      .offset = std::move(offset),
  };
}

}  // namespace

json::ReadResult<OmbrexdMeta> read_ombrexd_meta(const Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct OmbrexdMeta"));
  const auto tx = ZV_TRY(object.required("tx", json::read_u64));
  return OmbrexdMeta{.tx = tx};
}

json::ReadResult<ColumnDescription> read_column_description(const Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct ColumnDescription"));
  auto name = ZV_TRY(object.required("name", json::read_string));
  auto format = ZV_TRY(object.required("format", json::read_string));
  auto type = ZV_TRY(object.required("type", json::read_string));
  auto op = ZV_TRY(object.optional("op", json::read_string));
  return ColumnDescription{std::move(name), std::move(format), std::move(type), std::move(op)};
}

json::ReadResult<SharedResponseMeta> read_shared_response_meta(const json::ObjectReader& object) {
  SharedResponseMeta meta;
  meta.version = ZV_TRY(object.required("version", json::read_string));
  meta.encoding = ZV_TRY(object.required("encoding", json::read_string));
  meta.columns = ZV_TRY(object.required("columns", json::array_of(read_column)));
  meta.columns_desc =
      ZV_TRY(object.required("columns_desc", json::array_of(read_column_description)));
  meta.pagination = ZV_TRY(object.optional("pagination", read_pagination));
  return meta;
}

}  // namespace zv::crdb
