#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zv::utils {

// DebugStruct: builds the debug text of a record, "Name { a: 1, b: { c: 2 } }", one field at
// a time, so that a long record is rendered section by section. A nested section is a
// DebugStruct without a name ("{ c: 2 }").
class DebugStruct {
 public:
  explicit DebugStruct(std::string_view name = {});

  // Adds `name: value`, the value as it is.
  DebugStruct& field(std::string_view name, std::string_view value);
  // Adds `name: value`, the value as fmt writes it ("true", "42", "0.5").
  template <class T>
  requires(!std::convertible_to<const T&, std::string_view>)
      DebugStruct& field(std::string_view name, const T& value) {
    return field(name, std::string_view(fmt::format("{}", value)));
  }

  // The text, closed with " }".
  std::string finish() const;

 private:
  std::string text_;
  bool has_fields_ = false;
};

// "Some(<render(value)>)" when `value` is present, else "None".
template <class T, class Render>
std::string debug_optional(const std::optional<T>& value, Render&& render) {
  return value ? fmt::format("Some({})", render(*value)) : std::string("None");
}

}  // namespace zv::utils
