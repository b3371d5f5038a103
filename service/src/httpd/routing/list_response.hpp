#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv::service::httpd {

// ListResponse: one page of a list endpoint: the items in the endpoint's order, and the token
// that asks for the next page (absent when there is none, written as null).
template <class T>
struct ListResponse {
  std::vector<T> values;
  std::optional<std::string> next_page_token;
};

// {"values": [...], "next_page_token": text or null}; each item is written with the
// `to_json(const T&)` found beside T.
template <class T>
nlohmann::ordered_json to_json(const ListResponse<T>& page) {
  auto values = nlohmann::ordered_json::array();
  for (const T& value : page.values) {
    values.push_back(to_json(value));
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["values"] = std::move(values);
  out["next_page_token"] =
      page.next_page_token ? nlohmann::ordered_json(*page.next_page_token) : nullptr;
  return out;
}

}  // namespace zv::service::httpd
