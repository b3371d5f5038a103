#pragma once

#include <string>
#include <utility>
#include <variant>

namespace zv::client {

// BuilderError: why a builder could not build its value: a required field was never set, or
// the set fields do not fit together. `Tag` makes each builder's error its own kind.
template <class Tag>
struct BuilderError {
  struct UninitializedField {
    std::string field;
    bool operator==(const UninitializedField&) const = default;
  };
  struct ValidationError {
    std::string message;
    bool operator==(const ValidationError&) const = default;
  };

  std::variant<UninitializedField, ValidationError> value;

  static BuilderError uninitialized_field(std::string field) {
    return BuilderError{UninitializedField{std::move(field)}};
  }
  static BuilderError validation_error(std::string message) {
    return BuilderError{ValidationError{std::move(message)}};
  }

  // "`url` must be initialized", or the validation message.
  std::string message() const {
    if (const auto* missing = std::get_if<UninitializedField>(&value)) {
      return "`" + missing->field + "` must be initialized";
    }
    return std::get<ValidationError>(value).message;
  }
  bool operator==(const BuilderError&) const = default;
};

}  // namespace zv::client
