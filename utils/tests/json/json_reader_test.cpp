/*
 * Tests the typed JSON reader. read_document parses text and passes the root to a reader function,
 * ObjectReader reads named members, and read_array, read_u32 and the like check types and ranges.
 * Errors give the problem followed by the path to the failing value, such as [0].tags[1]. Further
 * tests cover duplicate keys, nesting depth, syntax positions and variant names.
 */
#include "utils/src/json/json_reader.hpp"

#include <gtest/gtest.h>

namespace zv::json {
namespace {

struct Point {
  std::uint32_t x;
  std::optional<std::string> label;
  std::vector<std::int32_t> tags;
};

// "x" must be present and "label" may be absent or null. "tags" is empty when absent, and unknown
// members such as "extra" are ignored.
ReadResult<Point> read_point(const Json& value) {
  auto object = ZV_TRY(ObjectReader::of(value, "struct Point"));
  auto x = ZV_TRY(object.required("x", read_u32));
  auto label = ZV_TRY(object.optional("label", read_string));
  auto tags =
      ZV_TRY(object.get_or("tags", [](const Json& v) { return read_array(v, read_i32); }, {}));
  return Point{.x = x, .label = std::move(label), .tags = std::move(tags)};
}

// Reads an array of Points and returns "ok" or the error message.
std::string read_error(std::string_view text) {
  auto result = read_document(text, [](const Json& v) { return read_array(v, read_point); });
  return result ? "ok" : result.error().message();
}

TEST(JsonReader, ReadsTypedValuesWithDefaults) {
  auto points = read_document(R"([{"x":1},{"x":2,"label":"b","tags":[-1,3],"extra":true}])",
                              [](const Json& v) { return read_array(v, read_point); });
  ASSERT_TRUE(points) << points.error().message();
  ASSERT_EQ(points->size(), 2u);
  EXPECT_EQ((*points)[0].x, 1u);
  EXPECT_FALSE((*points)[0].label);
  EXPECT_EQ((*points)[1].label, "b");
  EXPECT_EQ((*points)[1].tags, (std::vector<std::int32_t>{-1, 3}));
}

TEST(JsonReader, ErrorsNameTheProblemAndThePath) {
  // Paths write identifier-like keys as .name and others as ["a b"]; 4294967296 is 2^32, one past
  // the u32 maximum.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"([{"x":1},{}])", "missing field `x` at [1]"},
      {R"([{"x":"1"}])", "invalid type: string \"1\", expected u32 at [0].x"},
      {R"([{"x":-1}])", "invalid value: integer `-1`, expected u32 at [0].x"},
      {R"([{"x":4294967296}])", "invalid value: integer `4294967296`, expected u32 at [0].x"},
      {R"([{"x":1.5}])", "invalid type: floating point `1.5`, expected u32 at [0].x"},
      {R"([{"x":1,"tags":[1,"a"]}])", "invalid type: string \"a\", expected i32 at [0].tags[1]"},
      {R"([{"x":1,"x":2}])", "duplicate field `x` at [0]"},
      {R"([{"x":1,"a b":{"c":1,"c":2}}])", "duplicate field `c` at [0][\"a b\"]"},
      {R"({"x":1})", "invalid type: map, expected a sequence"},
      {R"([null])", "invalid type: null, expected struct Point at [0]"},
      {R"([{"x":1,"label":null}])", "ok"},
      {R"([{"x":1,"tags":null}])", "invalid type: null, expected a sequence at [0].tags"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(read_error(text), expected) << text;
  }
}

TEST(JsonReader, KeepLastLetsARepeatedKeyTakeItsLastValueAtAnyDepth) {
  const std::string_view text = R"({"a": {"b": 1, "b": {"c": [1]}, "d": 2}, "a2": 3, "a2": "x"})";
  // By default a repeated key at any depth fails. With KeepLast the last value wins even when it
  // changes type, as "b" goes from 1 to an object.
  EXPECT_FALSE(parse(text));
  const auto lenient = parse(text, DuplicateKeys::KeepLast);
  ASSERT_TRUE(lenient) << lenient.error().message();
  EXPECT_EQ(*lenient, Json::parse(R"({"a": {"b": {"c": [1]}, "d": 2}, "a2": "x"})"));
  // Leniency is about repeated keys only: syntax and depth are checked as strictly as ever.
  EXPECT_FALSE(parse(R"({"a": 1, "a": })", DuplicateKeys::KeepLast));
  // 200 nested arrays still exceed the depth limit, while the next test shows that 128 pass.
  EXPECT_FALSE(parse(std::string(200, '[') + std::string(200, ']'), DuplicateKeys::KeepLast));
}

TEST(JsonReader, SyntaxErrorsCarryLineAndColumn) {
  const std::string garbage = read_error("[\n  {\"x\": }\n]");
  EXPECT_NE(garbage.find("line 2, column 9"), std::string::npos) << garbage;
  // Messages must not carry nlohmann's exception prefix.
  EXPECT_FALSE(garbage.starts_with("[json.exception")) << garbage;
  const std::string trailing = read_error("[] []");
  EXPECT_NE(trailing.find("expected end of input"), std::string::npos) << trailing;
  EXPECT_NE(read_error("").find("unexpected end of input"), std::string::npos);
}

TEST(JsonReader, NestingIsBoundedSoThatNoDocumentCanExhaustTheStack) {
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse(deep));
  // 200000 levels are refused, and the message names "a", the key where the limit was reached.
  const std::string deeper = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  const auto rejected = parse(deeper);
  ASSERT_FALSE(rejected);
  EXPECT_TRUE(rejected.error().message().starts_with("recursion limit exceeded at a"))
      << rejected.error().message();
}

// read_variant returns the index of the matching name. Its error joins two names with "or" and
// lists three or more with commas.
TEST(JsonReader, VariantsListTheAcceptedNames) {
  constexpr std::string_view two[] = {"le", "ge"};
  constexpr std::string_view three[] = {"batch", "default", "urgent"};
  EXPECT_EQ(read_variant(Json("ge"), two).value(), 1u);
  EXPECT_EQ(read_variant(Json("eq"), two).error().message(),
            "unknown variant `eq`, expected `le` or `ge`");
  EXPECT_EQ(read_variant(Json("x"), three).error().message(),
            "unknown variant `x`, expected one of `batch`, `default`, `urgent`");
}

}  // namespace
}  // namespace zv::json
