#include "crdb/src/aggregation_response/group_value.hpp"

#include <utility>

#include "crdb/src/aggregation_response/aggregate_value_reader.hpp"
#include "crdb/src/errors.hpp"

#include <fmt/format.h>

namespace zv::crdb {
namespace {

using json::Json;

std::unexpected<Error> invalid_form(std::string reason) {
  return fail(InvalidFormError{std::move(reason)});
}

Result<std::vector<AggregateValue>> convert_aggregate_values(
    const std::string& key, const Json::array_t& values,
    std::span<const ColumnDescription> columns_desc) {
  std::vector<AggregateValue> out;
  out.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i >= columns_desc.size()) {
      return invalid_form("too many aggregate values in group value");
    }
    const std::optional<std::string>& op = columns_desc[i].op;
    if (!op) {
      return fail("op should always be present for aggregation queries");
    }
    out.push_back(
        ZV_TRY_CTX(read_aggregate_value(*op, values[i]),
                   InvalidFormError{fmt::format("in group '{}' agg #{} op '{}'", key, i, *op)}));
  }
  return out;
}

}  // namespace

Result<GroupValue> convert_group_value(const Json& value,
                                       std::span<const ColumnDescription> columns_desc) {
  if (!value.is_array()) {
    return invalid_form("non-array group value");
  }
  const auto& elements = value.get_ref<const Json::array_t&>();
  if (elements.empty()) {
    return invalid_form("group value missing key");
  }
  if (!elements[0].is_string()) {
    return invalid_form("group key not a string");
  }
  if (elements.size() < 3) {
    return invalid_form("group value missing rows");
  }
  if (!elements[2].is_number_unsigned()) {
    return invalid_form("group rows not a number");
  }
  if (!elements[1].is_array()) {
    return invalid_form("group value aggregate values not an array");
  }
  const auto& key = elements[0].get_ref<const std::string&>();
  auto aggregate_values = ZV_TRY(
      convert_aggregate_values(key, elements[1].get_ref<const Json::array_t&>(), columns_desc));
  return GroupValue{key, std::move(aggregate_values), elements[2].get<std::uint64_t>()};
}

}  // namespace zv::crdb
