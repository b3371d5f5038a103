/*
 * Tests the element readers that turn a parsed answer document into values: unsigned integers,
 * floats, strings, tuples, arrays and objects. Each test checks either the value read or the exact
 * error text. `read_or_message` runs parsing and then one reader, and folds both outcomes into a
 * single string, so each case is one input and one expected text. Parse failures carry a `parse: `
 * prefix so they can be told apart from reader failures.
 */
#include "crdb/src/aggregation_response/answer_reader.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace zv::crdb::answer {
namespace {

// The element `[...]` of `text` read by `read`, or the message of its error.
template <class F>
std::string read_or_message(std::string_view text, F&& read) {
  // The simdjson parser owns the parsed document, and `root` and every element read from it point
  // into that memory, so the parser must stay alive until the read result has been formatted.
  simdjson::dom::parser parser;
  const auto root = parse(parser, text);
  if (!root) {
    return "parse: " + root.error().message();
  }
  const auto value = read(*root);
  if (!value) {
    return value.error().message();
  }
  // fmt prints a u64 as its digits and a double in shortest round-trip form, which is why the
  // float cases expect text such as 1.8446744073709552e+19.
  return fmt::format("{}", *value);
}

// A negative integer is an "invalid value" because it is the right kind of token but out of range.
// Every float, even 3.0, is an "invalid type", and string values are quoted with their escapes
// kept.
TEST(AnswerReader, ReadsUnsignedIntegersAndDescribesWhatElseItFinds) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"-0.5", "invalid type: floating point `-0.5`, expected u64"},
      {"3.0", "invalid type: floating point `3.0`, expected u64"},
      {R"("7\n")", R"(invalid type: string "7\n", expected u64)"},
      {"true", "invalid type: boolean `true`, expected u64"},
      {"null", "invalid type: null, expected u64"},
      {"[]", "invalid type: sequence, expected u64"},
      {"{}", "invalid type: map, expected u64"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(read_or_message(text, read_u64), expected) << text;
  }
}

TEST(AnswerReader, ReadsIntegersPastSixtyFourBitsAsFloats) {
  // `get_double` also converts integers, so -9223372036854775808, which fits in int64, still
  // prints in float form. Integers beyond 64 bits reach this reader already parsed as doubles.
  const auto as_f64 = [](Element value) -> json::ReadResult<double> {
    double number = 0;
    if (value.get_double().get(number) != simdjson::SUCCESS) {
      return std::unexpected(invalid_type(value, "f64"));
    }
    return number;
  };
  const std::pair<std::string_view, std::string> cases[] = {
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"-9223372036854775808", "-9.223372036854776e+18"},
      {"100000000000000000000000", "1e+23"},
      // Digits inside strings stay as they are.
      {R"(["99999999999999999999","\"",99999999999999999999])",
       "invalid type: sequence, expected f64"},
      {"1e400", "parse: syntax error: Problem while parsing a number"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(read_or_message(text, as_f64), expected) << text;
  }
  // The quoted digits stay text exactly as written, while the bare 99999999999999999999, which is
  // past u64, is held as a double and prints as 1e+20.
  const auto strings = [](Element value) -> json::ReadResult<std::string> {
    const auto elements = ZV_TRY(read_tuple<3>(value, "three"));
    auto first = ZV_TRY(read_string(elements[0]));
    auto second = ZV_TRY(read_string(elements[1]));
    const double third = elements[2];
    return fmt::format("{} {} {}", first, second, third);
  };
  EXPECT_EQ(read_or_message(R"(["99999999999999999999","\"",99999999999999999999])", strings),
            R"(99999999999999999999 " 1e+20)");
}

// An empty input, trailing text after the document and invalid UTF-8 all fail at parse. 129 nested
// arrays exceed the depth limit, while 128 are accepted.
TEST(AnswerReader, RefusesWhatIsNotOneJsonDocument) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "parse: syntax error: Empty: no JSON found"},
      {"[1] x",
       "parse: syntax error: The JSON document has an improper structure: missing or "
       "superfluous commas, braces, missing keys, etc."},
      {"[\"\xff\"]", "parse: syntax error: The input is not valid UTF-8"},
      {std::string(129, '[') + std::string(129, ']'), "parse: recursion limit exceeded"},
      // Deep enough for any answer, and what the shared reader takes too.
      {std::string(128, '[') + std::string(128, ']'), "1"},
      // A byte-order mark is skipped.
      {"\xEF\xBB\xBF[7]", "1"},
  };
  // Every accepted case has exactly one outer element, so a successful read prints "1".
  const auto size = [](Element value) -> json::ReadResult<std::size_t> {
    return ZV_TRY(expect_array(value)).size();
  };
  for (const auto& [text, expected] : cases) {
    // The nesting cases are 258 characters long, so only a prefix is shown on failure.
    EXPECT_EQ(read_or_message(text, size), expected) << text.substr(0, 20);
  }
}

TEST(AnswerReader, ObjectMembersTakeTheLastOfARepeatedKey) {
  const auto b_of = [](Element value) -> json::ReadResult<std::uint64_t> {
    const auto object = ZV_TRY(AnswerObject::of(value, "struct B"));
    return object.required("b", read_u64);
  };
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"b":1})", "1"},
      {R"({"b":"x","a":0,"b":2})", "2"},
      {R"({"b":1,"b":"x"})", R"(invalid type: string "x", expected u64 at b)"},
      {R"({"\u0062":3})", "3"},
      {R"({"a":1})", "missing field `b`"},
      {"[]", "invalid type: sequence, expected struct B"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(read_or_message(text, b_of), expected) << text;
  }
}

TEST(AnswerReader, ErrorsCarryThePathOfTheirMember) {
  const auto nested = [](Element value) -> json::ReadResult<std::size_t> {
    const auto object = ZV_TRY(AnswerObject::of(value));
    // A key containing a dot appears in the error path in bracketed, quoted form, followed by one
    // index per nested array: ["a.b"][1][1] is the second inner array's second item.
    return ZV_TRY(object.required("a.b", answer::array_of(answer::array_of(read_string)))).size();
  };
  EXPECT_EQ(read_or_message(R"({"a.b":[["x"],["y",5]]})", nested),
            R"(invalid type: integer `5`, expected a string at ["a.b"][1][1])");
}

}  // namespace
}  // namespace zv::crdb::answer
