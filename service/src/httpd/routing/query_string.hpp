#pragma once

#include <charconv>
#include <concepts>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/src/httpd/routing/rejection.hpp"

namespace zv::service::httpd {

// QueryValue: a type a query parameter can be decoded into: text, "true"/"false", integers, floats.
template <class T>
concept QueryValue = std::same_as<T, std::string> || std::same_as<T, bool> || std::integral<T> ||
    std::floating_point<T>;

// QueryString: the name/value pairs of a form-encoded query string, decoded, in order. Lookups
// are typed; a value of the wrong form, a missing required name or a name given twice is an
// InvalidQuery rejection, as is a query string whose text does not decode to UTF-8.
class QueryString {
 public:
  static std::expected<QueryString, Rejection> parse(std::string_view raw);

  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

  // The value of `name` as text, absent when not given.
  std::expected<std::optional<std::string_view>, Rejection> find(std::string_view name) const;

  template <QueryValue T>
  std::expected<std::optional<T>, Rejection> optional(std::string_view name) const {
    auto text = find(name);
    if (!text) {
      return std::unexpected(std::move(text).error());
    }
    if (!*text) {
      return std::optional<T>();
    }
    auto value = convert<T>(name, **text);
    if (!value) {
      return std::unexpected(std::move(value).error());
    }
    return std::optional<T>(std::move(*value));
  }

  template <QueryValue T>
  std::expected<T, Rejection> required(std::string_view name) const {
    auto value = optional<T>(name);
    if (!value) {
      return std::unexpected(std::move(value).error());
    }
    if (!*value) {
      return std::unexpected(missing(name));
    }
    return std::move(**value);
  }

  template <QueryValue T>
  std::expected<T, Rejection> get_or(std::string_view name, T fallback) const {
    auto value = optional<T>(name);
    if (!value) {
      return std::unexpected(std::move(value).error());
    }
    return value->has_value() ? std::move(**value) : std::move(fallback);
  }

 private:
  template <QueryValue T>
  static std::expected<T, Rejection> convert(std::string_view name, std::string_view text) {
    if constexpr (std::same_as<T, std::string>) {
      return std::string(text);
    } else if constexpr (std::same_as<T, bool>) {
      if (text == "true" || text == "false") {
        return text == "true";
      }
      return std::unexpected(invalid(name, "a boolean"));
    } else {
      T value{};
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::unexpected(
            invalid(name, std::integral<T> ? "an integer in range" : "a number"));
      }
      return value;
    }
  }

  static Rejection missing(std::string_view name);
  static Rejection invalid(std::string_view name, std::string_view expected);

  std::vector<std::pair<std::string, std::string>> pairs_;
};

}  // namespace zv::service::httpd
