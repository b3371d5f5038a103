#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zv::client {

// InternedString: an immutable text of which the process keeps one shared copy per distinct
// value, so that copies are a reference count, and equality and hashing compare one pointer.
// The copy is released when its last holder goes away.
class InternedString {
 public:
  explicit InternedString(std::string_view text);

  const std::string& str() const { return *text_; }

  friend bool operator==(const InternedString& a, const InternedString& b) {
    return a.text_ == b.text_;
  }
  // By text, for sorted output.
  friend std::strong_ordering operator<=>(const InternedString& a, const InternedString& b) {
    return a.str() <=> b.str();
  }

  std::size_t hash() const { return std::hash<const std::string*>{}(text_.get()); }

 private:
  std::shared_ptr<const std::string> text_;
};

}  // namespace zv::client

template <>
struct std::hash<zv::client::InternedString> {
  std::size_t operator()(const zv::client::InternedString& text) const { return text.hash(); }
};
