#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/src/error.hpp"
#include "utils/src/json/json_reader.hpp"

namespace zv::utils {

// RegexSet is a set of regular expressions compiled together, asked whether any of them
// matches somewhere in a text. Copies share the compiled set, which is immutable and safe to
// use from many threads.
class RegexSet {
 public:
  // Compiles `patterns` with the default options; the first invalid pattern fails with
  // "Invalid regex `<pattern>`: <reason>".
  static Result<RegexSet> compile(std::span<const std::string> patterns);

  // True when at least one pattern matches anywhere in `text`.
  bool matches(std::string_view text) const;

  const std::vector<std::string>& patterns() const;

 private:
  struct Compiled;
  explicit RegexSet(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}

  std::shared_ptr<const Compiled> compiled_;
};

// Reads a JSON array of regular-expression strings: no set for an empty array, otherwise the
// compiled set; an invalid pattern is the error "Invalid regex ...".
json::ReadResult<std::optional<RegexSet>> read_regexset(const json::Json& value);

}  // namespace zv::utils
