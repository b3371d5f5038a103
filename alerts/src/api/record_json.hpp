#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "alerts/src/store/store_record.hpp"

#include <nlohmann/json.hpp>

namespace zanvil::alerts::api {

namespace detail {
template <class T>
nlohmann::ordered_json column_json(const T& value) {
  return nlohmann::ordered_json(value);
}
inline nlohmann::ordered_json column_json(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}
}  // namespace detail

// A store record as a JSON object whose members are its columns, named and ordered as in the
// table, leaving out the `hidden` ones (internal keys and scheduling state). A nullable text
// that is absent is written as null.
template <store::StoreRecord R>
nlohmann::ordered_json record_json(const R& record,
                                   std::initializer_list<std::string_view> hidden = {}) {
  auto out = nlohmann::ordered_json::object();
  std::apply(
      [&](const auto&... field) {
        std::size_t index = 0;
        const auto write = [&](const auto& value) {
          const std::string_view column = R::kColumns[index++];
          if (std::ranges::find(hidden, column) == hidden.end()) {
            out[std::string(column)] = detail::column_json(value);
          }
        };
        (write(field), ...);
      },
      R::tie(record));
  return out;
}

}  // namespace zanvil::alerts::api
