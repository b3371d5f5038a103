/*
 * Tests postprocess_metrics, which wraps every leaf of a metrics JSON tree in a record of
 * timestamp, type letter and value, appends a suffix to keys whose values are not objects, and
 * emits object members sorted by key.
 */
#include "circonus/src/postprocess_metrics.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace zv::circonus {
namespace {

// Millisecond timestamp that each leaf record carries as _ts.
constexpr std::uint64_t kTs = 1700000000123;
constexpr std::string_view kSuffix = "|ST[hostname:h]";

struct Case {
  std::string_view name;
  std::string_view input;
  std::string_view expected;  // keys sorted, as the output is
};

// Booleans become type "I" with numeric 1 or 0, and numbers become "n" whether unsigned, negative
// or float, with the largest 64-bit counter unchanged. Strings become "s", and null stays bare.
// Only keys naming an object keep their name, even an empty one, while null, array and leaf
// members gain the suffix.
const Case kCases[] = {
    {"null stays null", "null", "null"},
    {"true is an I leaf of 1", "true", R"({"_ts":1700000000123,"_type":"I","_value":1})"},
    {"false is an I leaf of 0", "false", R"({"_ts":1700000000123,"_type":"I","_value":0})"},
    {"unsigned number", "42", R"({"_ts":1700000000123,"_type":"n","_value":42})"},
    {"largest counter", "18446744073709551615",
     R"({"_ts":1700000000123,"_type":"n","_value":18446744073709551615})"},
    {"negative number", "-3", R"({"_ts":1700000000123,"_type":"n","_value":-3})"},
    {"float", "1.5", R"({"_ts":1700000000123,"_type":"n","_value":1.5})"},
    {"string", R"("up")", R"({"_ts":1700000000123,"_type":"s","_value":"up"})"},
    {"array keeps its order", R"([2, null, "a"])",
     R"([{"_ts":1700000000123,"_type":"n","_value":2},null,)"
     R"({"_ts":1700000000123,"_type":"s","_value":"a"}])"},
    {"leaf keys gain the suffix, object keys do not",
     R"({"zv_service_http": {"successful_requests": 42}})",
     R"({"zv_service_http":{"successful_requests|ST[hostname:h]":)"
     R"({"_ts":1700000000123,"_type":"n","_value":42}}})"},
    {"null, array and empty-object members", R"({"gone": null, "list": [true], "empty": {}})",
     R"({"empty":{},"gone|ST[hostname:h]":null,)"
     R"("list|ST[hostname:h]":[{"_ts":1700000000123,"_type":"I","_value":1}]})"},
    {"objects inside arrays are reshaped too", R"([{"b": 1}])",
     R"([{"b|ST[hostname:h]":{"_ts":1700000000123,"_type":"n","_value":1}}])"},
    {"members come out ordered by key", R"({"zeta": {"y": 1, "x": 2}, "alpha": {}})",
     R"({"alpha":{},"zeta":{"x|ST[hostname:h]":{"_ts":1700000000123,"_type":"n","_value":2},)"
     R"("y|ST[hostname:h]":{"_ts":1700000000123,"_type":"n","_value":1}}})"},
};

TEST(PostprocessMetrics, ReshapesEveryKindOfValue) {
  for (const Case& c : kCases) {
    // Parsing into ordered_json keeps the input order, so the sorted keys expected below come from
    // postprocess_metrics itself.
    const auto output = postprocess_metrics(nlohmann::ordered_json::parse(c.input), kTs, kSuffix);
    // Text comparison: it checks member order and that 0/1 are numbers, not booleans.
    EXPECT_EQ(output.dump(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zv::circonus
