/*
 * Reads the members shared by query-server answers from `answer::Element` values, using
 * `AnswerObject` and the tuple readers. `read_shared_response_meta` takes an already opened
 * object, so the caller reads the answer's own values from that same object.
 */
#include "crdb/src/shared_response.hpp"

#include <utility>

#include "crdb/src/aggregation_response/answer_reader.hpp"

namespace zv::crdb {
namespace {

using answer::AnswerObject;
using answer::Element;

json::ReadResult<Column> read_column(Element value) {
  // The pair must have exactly two elements; for example, `["a"]` fails with invalid length 1.
  const auto elements = ZV_TRY(answer::read_tuple<2>(value, "a [name, format] array"));
  auto name = ZV_TRY(answer::read_element(elements, 0, answer::read_string));
  auto format = ZV_TRY(answer::read_element(elements, 1, answer::read_string));
  return Column{std::move(name), std::move(format)};
}

json::ReadResult<Pagination> read_pagination(Element value) {
  const auto object = ZV_TRY(AnswerObject::of(value, "struct Pagination"));
  // Both `limit` and `offset` are required; a pagination object with only one of them fails.
  auto limit = ZV_TRY(object.required("limit", answer::read_u64));
  auto offset = ZV_TRY(object.required("offset", answer::read_u64));
  return Pagination{
      .limit = std::move(limit),
      .offset = std::move(offset),
  };
}

}  // namespace

json::ReadResult<OmbrexdMeta> read_ombrexd_meta(Element value) {
  const auto object = ZV_TRY(AnswerObject::of(value, "struct OmbrexdMeta"));
  const auto tx = ZV_TRY(object.required("tx", answer::read_u64));
  return OmbrexdMeta{.tx = tx};
}

json::ReadResult<ColumnDescription> read_column_description(Element value) {
  const auto object = ZV_TRY(AnswerObject::of(value, "struct ColumnDescription"));
  auto name = ZV_TRY(object.required("name", answer::read_string));
  auto format = ZV_TRY(object.required("format", answer::read_string));
  auto type = ZV_TRY(object.required("type", answer::read_string));
  // `op` is optional at this level; when absent it reads as an empty optional, and aggregation
  // answers check for it elsewhere.
  auto op = ZV_TRY(object.optional("op", answer::read_string));
  return ColumnDescription{std::move(name), std::move(format), std::move(type), std::move(op)};
}

json::ReadResult<SharedResponseMeta> read_shared_response_meta(const AnswerObject& object) {
  SharedResponseMeta meta;
  meta.version = ZV_TRY(object.required("version", answer::read_string));
  meta.encoding = ZV_TRY(object.required("encoding", answer::read_string));
  meta.columns = ZV_TRY(object.required("columns", answer::array_of(read_column)));
  meta.columns_desc =
      ZV_TRY(object.required("columns_desc", answer::array_of(read_column_description)));
  // When `pagination` is absent, the member stays an empty optional.
  meta.pagination = ZV_TRY(object.optional("pagination", read_pagination));
  return meta;
}

}  // namespace zv::crdb
