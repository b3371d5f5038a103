/*
 * Tests RegexSet compilation and matching, and read_regexset, which turns a JSON array of pattern
 * strings into an optional compiled set. Reading yields a Result holding an optional. An empty
 * array gives no set, while wrong types and bad patterns give errors. When the set is read through
 * ObjectReader, the error message ends with the key.
 */
#include "utils/src/regexset.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace zv::utils {
namespace {

using json::Json;

std::string read_error(std::string_view document) {
  const auto set = read_regexset(Json::parse(document));
  // Reduces a reading to its error text, or to ok, so each case compares a single string.
  return set ? "ok" : set.error().message();
}

TEST(RegexSet, MatchesWhenAnyPatternMatchesAnywhere) {
  const auto set = read_regexset(Json::parse(R"(["^us-", "eu-[0-9]+$", "β"])"));
  // set checks that the reading succeeded, and *set checks that it produced a set.
  ASSERT_TRUE(set && *set) << set.error().message();
  // Patterns match anywhere unless anchored: west-us-1 fails ^us-, eu-12b fails the $ anchor, and
  // the multibyte β is found inside αβγ.
  const std::pair<std::string_view, bool> cases[] = {
      {"us-east", true}, {"west-us-1", false}, {"in-eu-12", true},
      {"eu-12b", false}, {"αβγ", true},        {"", false},
  };
  for (const auto& [text, matches] : cases) {
    EXPECT_EQ((*set)->matches(text), matches) << text;
  }
}

TEST(RegexSet, CopiesShareTheCompiledSet) {
  std::optional<RegexSet> copy;
  {
    const std::vector<std::string> patterns = {"a+b"};
    const auto original = RegexSet::compile(patterns);
    ASSERT_TRUE(original);
    // The copy outlives both original and the patterns vector, so it must keep the compiled set
    // alive on its own.
    copy = *original;
  }
  EXPECT_TRUE(copy->matches("xaab"));
  EXPECT_EQ(copy->patterns(), std::vector<std::string>{"a+b"});
}

TEST(ReadRegexset, AnEmptyArrayGivesNoSet) {
  const auto set = read_regexset(Json::array());
  ASSERT_TRUE(set);
  EXPECT_FALSE(*set);
}

TEST(ReadRegexset, ReportsInvalidPatternsAndWrongTypes) {
  // Only the start of the message is compared, leaving the rest of the regex engine's wording free
  // to vary.
  EXPECT_TRUE(read_error(R"(["ok", "("])").starts_with("Invalid regex `(`: missing )"))
      << read_error(R"(["ok", "("])");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("^us-")",
       "invalid type: string \"^us-\", expected a sequence of regular expression strings"},
      {R"({"a": 1})", "invalid type: map, expected a sequence of regular expression strings"},
      {R"(["a", 1])", "invalid type: integer `1`, expected a string at [1]"},
  };
  for (const auto& [document, message] : cases) {
    EXPECT_EQ(read_error(document), message) << document;
  }
}

TEST(ReadRegexset, ErrorsInsideAConfigurationNameTheKey) {
  const Json config = Json::parse(R"({"locations_allowed": ["[z-a]"]})");
  const auto object = json::ObjectReader::of(config);
  ASSERT_TRUE(object);
  const auto set = object->optional("locations_allowed", read_regexset);
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().message().starts_with("Invalid regex `[z-a]`"));
  // The key is appended after the inner message, so the pattern text and the key where it was
  // found both appear.
  EXPECT_TRUE(set.error().message().ends_with(" at locations_allowed"));
}

}  // namespace
}  // namespace zv::utils
