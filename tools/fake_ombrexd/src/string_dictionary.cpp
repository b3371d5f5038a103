/*
 * Interns text values into dense codes, keeping values_ (code to text) and codes_ (text to code)
 * in step.
 */
#include "tools/fake_ombrexd/src/string_dictionary.hpp"

namespace zv::fake_ombrexd {

StringDictionary::StringDictionary() {
  // Slot 0 holds an empty string, so value(kUnset) returns "" and real codes start at 1.
  values_.emplace_back();  // kUnset
}

std::uint32_t StringDictionary::intern(std::string_view value) {
  if (value.empty()) {
    // Empty text maps to kUnset without being stored in codes_.
    return kUnset;
  }
  if (const auto found = codes_.find(value); found != codes_.end()) {
    return found->second;
  }
  const auto code = static_cast<std::uint32_t>(values_.size());
  values_.emplace_back(value);
  codes_.emplace(std::string(value), code);
  return code;
}

std::optional<std::uint32_t> StringDictionary::find(std::string_view value) const {
  if (value.empty()) {
    return kUnset;
  }
  if (const auto found = codes_.find(value); found != codes_.end()) {
    return found->second;
  }
  return std::nullopt;
}

}  // namespace zv::fake_ombrexd
