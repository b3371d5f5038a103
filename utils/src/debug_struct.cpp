/*
 * Appends a record's name, fields and closing brace to one string as they are added.
 */
#include "utils/src/debug_struct.hpp"

namespace zv::utils {

DebugStruct::DebugStruct(std::string_view name) {
  if (!name.empty()) {
    text_.append(name).append(" ");
  }
  text_ += "{";
}

DebugStruct& DebugStruct::field(std::string_view name, std::string_view value) {
  // The first field follows "{" with a space, later ones ", "; a record without fields finishes as
  // "{ }".
  text_ += has_fields_ ? ", " : " ";
  text_.append(name).append(": ").append(value);
  has_fields_ = true;
  return *this;
}

std::string DebugStruct::finish() const {
  return text_ + " }";
}

}  // namespace zv::utils
