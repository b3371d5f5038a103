#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zv::fake_ombrexd {

// StringDictionary: the distinct values of one text column, each stored once and referred to
// by a small code, so that rows hold 4-byte codes and filters run once per distinct value
// instead of once per row. Code 0 is reserved for "not set" (also what an empty text becomes).
class StringDictionary {
 public:
  static constexpr std::uint32_t kUnset = 0;

  StringDictionary();

  // The code of `value`, added when new.
  std::uint32_t intern(std::string_view value);
  // The code of `value` when it is known.
  std::optional<std::uint32_t> find(std::string_view value) const;
  const std::string& value(std::uint32_t code) const { return values_[code]; }
  // Number of codes, including the unset one.
  std::size_t size() const { return values_.size(); }

 private:
  // ValueHash lets lookups by borrowed text skip building a string.
  struct ValueHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view value) const {
      return std::hash<std::string_view>{}(value);
    }
  };

  std::vector<std::string> values_;
  std::unordered_map<std::string, std::uint32_t, ValueHash, std::equal_to<>> codes_;
};

}  // namespace zv::fake_ombrexd
