/*
 * Tests QueryString. parse splits form-encoded text into name/value pairs, keeping their order,
 * and rejects text whose decoded bytes are not UTF-8. The typed getters required, optional and
 * get_or convert one value. They reject missing, repeated or ill-formed values with an
 * InvalidQuery reason naming the field.
 */
#include "service/src/httpd/routing/query_string.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace zv::service::httpd {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// On failure, the raw text is reported and an empty QueryString is returned, so the test can
// continue.
QueryString parse_ok(std::string_view raw) {
  auto query = QueryString::parse(raw);
  EXPECT_TRUE(query.has_value()) << raw;
  return query ? std::move(*query) : QueryString();
}

// Other rejection kinds yield a marker string, so a wrong kind shows up as a readable mismatch.
std::string invalid_reason(const Rejection& rejection) {
  const auto* invalid = rejection.get<Rejection::InvalidQuery>();
  return invalid != nullptr ? invalid->reason : "<not an invalid query>";
}

TEST(QueryStringTest, ParsesFormEncodedPairsInOrder) {
  // A "+" becomes a space, and a name without "=" gets an empty value. Empty pieces between "&"
  // are dropped, and only the first "=" splits a pair. A bad escape, such as "%zz" or a trailing
  // "%2", is kept as literal text.
  const std::pair<const char*, Pairs> cases[] = {
      {"", {}},
      {"a=1", {{"a", "1"}}},
      {"a=1&b=x%20y+z", {{"a", "1"}, {"b", "x y z"}}},
      {"flag", {{"flag", ""}}},
      {"a=&&b=2&", {{"a", ""}, {"b", "2"}}},
      {"k%C3%A9y=v%3D1%26", {{"kéy", "v=1&"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"bad=%zz%2", {{"bad", "%zz%2"}}},
  };
  for (const auto& [raw, pairs] : cases) {
    EXPECT_EQ(parse_ok(raw).pairs(), pairs) << raw;
  }
}

TEST(QueryStringTest, TextThatDoesNotDecodeToUtf8IsRejected) {
  // Each input decodes to bytes that are not valid UTF-8, whether in the name or in the value, and
  // the whole query is refused.
  for (const char* raw : {"a=%FF", "%C3=1", "a=%ED%A0%80", "a=%C0%AF"}) {
    const auto query = QueryString::parse(raw);
    ASSERT_FALSE(query.has_value()) << raw;
    EXPECT_EQ(invalid_reason(query.error()), "not UTF-8 text") << raw;
  }
}

TEST(QueryStringTest, DecodesTypedValues) {
  // Integers cover the full range of their type, up to the uint64 maximum. Doubles accept exponent
  // form and "inf", and booleans accept "true" and "false".
  const QueryString query =
      parse_ok("limit=25&big=18446744073709551615&neg=-3&f=1.5e3&inf=inf&yes=true&no=false");
  EXPECT_EQ(query.required<std::uint32_t>("limit"), 25u);
  EXPECT_EQ(query.required<std::uint64_t>("big"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(query.required<std::int64_t>("neg"), -3);
  EXPECT_EQ(query.required<double>("f"), 1500.0);
  EXPECT_EQ(query.required<double>("inf"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(query.required<bool>("yes"), true);
  EXPECT_EQ(query.required<bool>("no"), false);
  // Any value can also be read as text, without conversion.
  EXPECT_EQ(query.required<std::string>("limit"), "25");
  // The outer result reports conversion errors and the inner optional reports presence, so an
  // absent name is a success with no value.
  const auto absent = query.optional<std::uint32_t>("absent");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  // get_or gives the default only when the name is absent.
  EXPECT_EQ(query.get_or<std::uint32_t>("absent", 100), 100u);
  EXPECT_EQ(query.get_or<std::uint32_t>("limit", 100), 25u);
}

TEST(QueryStringTest, RejectsValuesOfTheWrongForm) {
  const QueryString query =
      parse_ok("neg=-1&huge=4294967296&word=abc&trail=5x&empty=&plus=%2B5&maybe=yes&dup=1&dup=1");
  // Integer parsing requires the whole text to be a number in range. A sign on an unsigned type,
  // 4294967296 (one past the uint32 maximum), letters, trailing characters, an empty value and a
  // leading "+" all get the same reason. A name given twice is refused even when both values are
  // equal.
  const std::pair<std::expected<std::uint32_t, Rejection>, const char*> u32_cases[] = {
      {query.required<std::uint32_t>("neg"),
       "invalid value for `neg`: expected an integer in range"},
      {query.required<std::uint32_t>("huge"),
       "invalid value for `huge`: expected an integer in range"},
      {query.required<std::uint32_t>("word"),
       "invalid value for `word`: expected an integer in range"},
      {query.required<std::uint32_t>("trail"),
       "invalid value for `trail`: expected an integer in range"},
      {query.required<std::uint32_t>("empty"),
       "invalid value for `empty`: expected an integer in range"},
      {query.required<std::uint32_t>("plus"),
       "invalid value for `plus`: expected an integer in range"},
      {query.required<std::uint32_t>("missing"), "missing field `missing`"},
      {query.required<std::uint32_t>("dup"), "duplicate field `dup`"},
  };
  for (const auto& [result, reason] : u32_cases) {
    ASSERT_FALSE(result.has_value()) << reason;
    EXPECT_EQ(invalid_reason(result.error()), reason);
  }
  // Only "true" and "false" are booleans, so "yes" is refused.
  EXPECT_EQ(invalid_reason(query.required<bool>("maybe").error()),
            "invalid value for `maybe`: expected a boolean");
  EXPECT_EQ(invalid_reason(query.required<double>("word").error()),
            "invalid value for `word`: expected a number");
  // A default does not hide a bad value.
  EXPECT_FALSE(query.get_or<std::uint32_t>("word", 1).has_value());
}

}  // namespace
}  // namespace zv::service::httpd
