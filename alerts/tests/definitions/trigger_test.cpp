/*
 * Checks that a trigger reads with its keys in any order and with unknown keys ignored, and always
 * writes aggregation, comparison_operator, warning_threshold, critical_threshold in that order.
 * read_and_write turns either outcome into a single string, so success and failure cases are
 * compared the same way. Further checks show that operator names are parsed exactly and in
 * lowercase, and that the debug form of AggregateIdentifier escapes quotes in the column.
 */
#include "alerts/src/definitions/trigger.hpp"

#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

std::string read_and_write(std::string_view text) {
  auto trigger = zv::json::read_document(text, read_trigger);
  // On failure the error message stands in for the JSON, so a rejected case compares against its
  // message text.
  return trigger ? to_json(*trigger).dump() : trigger.error().message();
}

TEST(Trigger, ReadsAndWritesInTheFixedMemberOrder) {
  // The second case probes the bounds: index 4294967295 is the largest u32 and is kept, 1e300 is
  // written as 1e+300, and 3 becomes 3.0.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"critical_threshold":3,"extra":null,"warning_threshold":1.5,"comparison_operator":"le",
           "aggregation":{"index":1,"column":"memory.used"}})",
       R"({"aggregation":{"column":"memory.used","index":1},"comparison_operator":"le",)"
       R"("warning_threshold":1.5,"critical_threshold":3.0})"},
      {R"({"aggregation":{"column":"c","index":4294967295},"comparison_operator":"ge",
           "warning_threshold":-0.1,"critical_threshold":1e300})",
       R"({"aggregation":{"column":"c","index":4294967295},"comparison_operator":"ge",)"
       R"("warning_threshold":-0.1,"critical_threshold":1e+300})"},
  };
  for (const auto& [text, written] : cases) {
    EXPECT_EQ(read_and_write(text), written);
    // Writing the already-written form gives the same text back, so the output is a fixed point.
    EXPECT_EQ(read_and_write(written), written);
  }
}

TEST(Trigger, RejectsMissingKeysAndUnknownOperators) {
  constexpr std::string_view aggregation = R"("aggregation":{"column":"c","index":0})";
  // 4294967296 is one past the u32 maximum and is rejected like -1. A missing index is reported at
  // the path aggregation. A quoted "1" is not accepted as f64.
  const std::pair<std::string, std::string_view> cases[] = {
      {std::string(R"({"comparison_operator":"gt","warning_threshold":1,"critical_threshold":2,)") +
           std::string(aggregation) + "}",
       "unknown variant `gt`, expected `le` or `ge` at comparison_operator"},
      {std::string(R"({"comparison_operator":"ge","warning_threshold":1,)") +
           std::string(aggregation) + "}",
       "missing field `critical_threshold`"},
      {R"({"comparison_operator":"ge","warning_threshold":1,"critical_threshold":2,)"
       R"("aggregation":{"column":"c"}})",
       "missing field `index` at aggregation"},
      {R"({"comparison_operator":"ge","warning_threshold":1,"critical_threshold":2,)"
       R"("aggregation":{"column":"c","index":-1}})",
       "invalid value: integer `-1`, expected u32 at aggregation.index"},
      {R"({"comparison_operator":"ge","warning_threshold":1,"critical_threshold":2,)"
       R"("aggregation":{"column":"c","index":4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at aggregation.index"},
      {std::string(
           R"({"comparison_operator":"ge","warning_threshold":"1","critical_threshold":2,)") +
           std::string(aggregation) + "}",
       R"(invalid type: string "1", expected f64 at warning_threshold)"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(read_and_write(text), expected) << text;
  }
}

TEST(Trigger, ComparisonOperatorTextAndIdentifierDebugForm) {
  EXPECT_EQ(comparison_operator_from_str("le"), ComparisonOperator::Le);
  EXPECT_EQ(comparison_operator_from_str("ge"), ComparisonOperator::Ge);
  // Both "eq" and the uppercase "GE" give nullopt, so matching is exact and case-sensitive.
  EXPECT_EQ(comparison_operator_from_str("eq"), std::nullopt);
  EXPECT_EQ(comparison_operator_from_str("GE"), std::nullopt);
  EXPECT_EQ(wire_name(ComparisonOperator::Ge), "ge");
  EXPECT_EQ((AggregateIdentifier{"error.type", 2}.debug()),
            R"(AggregateIdentifier { column: "error.type", index: 2 })");
  // The inner quotes come out escaped as \", which keeps the column boundaries readable.
  EXPECT_EQ((AggregateIdentifier{"say \"hi\"", 0}.debug()),
            R"(AggregateIdentifier { column: "say \"hi\"", index: 0 })");
}

}  // namespace
}  // namespace zanvil::alerts
