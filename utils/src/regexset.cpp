/*
 * Compiles a list of regular expressions into one unanchored RE2::Set held behind a shared
 * pointer, and reads such a list from JSON configuration. compile adds the patterns in order,
 * stops at the first one RE2 rejects, then compiles the set once. matches asks the set whether any
 * pattern hits anywhere in the text. read_regexset checks for an array of strings and turns an
 * empty array into no set at all.
 */
#include "utils/src/regexset.hpp"

#include <fmt/format.h>
#include <re2/re2.h>
#include <re2/set.h>

namespace zv::utils {

// Keeps the pattern texts beside the set so that patterns() can return them and matches can answer
// an empty set at once.
struct RegexSet::Compiled {
  explicit Compiled(const RE2::Options& options) : set(options, RE2::UNANCHORED) {}

  RE2::Set set;
  std::vector<std::string> patterns;
};

namespace {

RE2::Options quiet_default_options() {
  RE2::Options options;
  options.set_log_errors(false);  // failures are returned, not printed to standard error
  return options;
}

}  // namespace

Result<RegexSet> RegexSet::compile(std::span<const std::string> patterns) {
  auto compiled = std::make_shared<Compiled>(quiet_default_options());
  for (const std::string& pattern : patterns) {
    std::string reason;
    // Add returns the new pattern's index, or a negative value with `reason` filled in when the
    // pattern does not parse.
    if (compiled->set.Add(pattern, &reason) < 0) {
      return fail(fmt::format("Invalid regex `{}`: {}", pattern, reason));
    }
    compiled->patterns.push_back(pattern);
  }
  if (!compiled->set.Compile()) {
    return fail("Invalid regex: the set is too large to compile");
  }
  return RegexSet(std::move(compiled));
}

bool RegexSet::matches(std::string_view text) const {
  // An empty set answers false without asking RE2.
  if (compiled_->patterns.empty()) {
    return false;
  }
  return compiled_->set.Match(re2::StringPiece(text.data(), text.size()), nullptr);
}

const std::vector<std::string>& RegexSet::patterns() const {
  return compiled_->patterns;
}

json::ReadResult<std::optional<RegexSet>> read_regexset(const json::Json& value) {
  auto elements = json::expect_array(value, "a sequence of regular expression strings");
  if (!elements) {
    return std::unexpected(std::move(elements).error());
  }
  auto patterns = json::read_array(value, json::read_string);
  if (!patterns) {
    return std::unexpected(std::move(patterns).error());
  }
  if (patterns->empty()) {
    return std::nullopt;
  }
  auto set = RegexSet::compile(*patterns);
  if (!set) {
    return std::unexpected(json::ReadError(set.error().message()));
  }
  return std::optional<RegexSet>(std::move(*set));
}

}  // namespace zv::utils
