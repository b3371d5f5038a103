/*
 * Tests DebugStruct, whose field calls append "name: value" and whose finish closes the braces,
 * and debug_optional, which formats a present value through the given function.
 */
#include "utils/src/debug_struct.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace zv::utils {
namespace {

TEST(DebugStruct, RendersNamedAndNestedRecordsFieldByField) {
  // The value text is inserted as given: "\"x\"" keeps its own quotes and `nested` is embedded
  // raw.
  const std::string nested = DebugStruct().field("c", 2).field("d", "\"x\"").finish();
  EXPECT_EQ(nested, R"({ c: 2, d: "x" })");
  EXPECT_EQ(DebugStruct("Config").field("a", true).field("b", nested).field("e", 0.5).finish(),
            R"(Config { a: true, b: { c: 2, d: "x" }, e: 0.5 })");
  EXPECT_EQ(DebugStruct("Empty").finish(), "Empty { }");
}

TEST(DebugStruct, OptionalsAreSomeOrNone) {
  const auto twice = [](int x) { return std::to_string(2 * x); };
  EXPECT_EQ(debug_optional(std::optional<int>(21), twice), "Some(42)");
  EXPECT_EQ(debug_optional(std::optional<int>(), twice), "None");
}

}  // namespace
}  // namespace zv::utils
