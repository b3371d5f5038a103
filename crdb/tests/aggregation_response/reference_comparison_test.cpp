#include <cstdint>
#include <string>
#include <vector>

#include "crdb/reference/generated_answer.hpp"
#include "crdb/reference/nlohmann_answer_reader.hpp"
#include "crdb/src/aggregation_response/aggregation_response.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

// The answer reader against the nlohmann/json reader it replaced: every document reads to the
// same answer, or fails with the same error chain.
namespace zv::crdb {
namespace {

// What reading gave: the answer, or the error chain.
struct Outcome {
  std::optional<AggregationResponse> response;
  std::vector<std::string> chain;
};

template <class F>
Outcome outcome(F&& read, const std::string& text) {
  auto response = read(text);
  if (!response) {
    return {std::nullopt, response.error().chain()};
  }
  return {std::move(*response), {}};
}

void expect_same_outcome(const std::string& text) {
  const Outcome fast = outcome(AggregationResponse::from_str, text);
  const Outcome reference = outcome(reference::read_answer_with_nlohmann, text);
  ASSERT_EQ(fast.response.has_value(), reference.response.has_value())
      << text << "\nerror: " << fmt::format("{}", fmt::join(fast.chain, " / "))
      << "\nreference error: " << fmt::format("{}", fmt::join(reference.chain, " / "));
  EXPECT_EQ(fast.response, reference.response) << text;
  EXPECT_EQ(fast.chain, reference.chain) << text;
}

TEST(ReferenceComparison, GeneratedAnswersReadTheSame) {
  for (const std::size_t groups : {0, 1, 200}) {
    for (const std::uint64_t seed : {1, 2, 3}) {
      const std::string text = reference::generated_answer(groups, seed);
      expect_same_outcome(text);
      EXPECT_EQ(AggregationResponse::from_str(text)->values.size(), groups);
    }
  }
}

// An answer with one column of aggregate type `op` and one group whose aggregates are `values`.
std::string answer(std::string_view op, std::string_view values, std::string_view rows = "1") {
  return fmt::format(
      R"({{"_":{{"tx":1}},"response":{{"version":"1","encoding":"e","columns":[],)"
      R"("columns_desc":[{{"name":"c","format":"f","type":"t","op":"{}"}}],)"
      R"("values":[["k",[{}],{}]],"cardinalities":{{"initial":{{"rows":1,"groups":1}},)"
      R"("having":{{"rows":1,"groups":1}},"pagination":{{"rows":1,"groups":1}}}}}}}})",
      op, values, rows);
}

TEST(ReferenceComparison, NumbersStringsAndFaultsReadTheSame) {
  const std::string documents[] = {
      // Numbers at the edges of the integer types, in every notation JSON allows.
      answer("min", "[0,1,-1,9223372036854775807,9223372036854775808,18446744073709551615]"),
      answer("min", "[18446744073709551616,-9223372036854775808,-9223372036854775809]"),
      answer("min", "[1.5,-0.0,1e3,1E-3,2.5e+300,4.9e-324,123456789012345678901234567890]"),
      answer("count", "[100000000000000000000]", "18446744073709551616"),
      answer("count", "[1]", "18446744073709551615"),
      answer("count", "[1]", "1.0"),
      answer("count", "[1]", "-1"),
      answer("range", R"({"start":1e2,"end":2})"),
      answer("range", R"({"start":-5,"end":2})"),
      answer("bin", "[[1,2,3],[4,5]]"),
      answer("histogram", R"([["a",1],["b",-2]])"),
      // Strings: escapes, surrogate pairs, characters outside ASCII.
      answer("min", R"(["\u00e9\ud83d\ude00\n\t\"\\\/","é😀",""])"),
      answer("histogram", R"([["\u0000",1]])"),
      answer("distribution", R"([{"keys":1,"vals":[["x",1]],"other":[1,{"a":null}]}])"),
      answer("distribution", R"([{"keys":true,"vals":[]}])"),
      answer("first", "[[1]]"),
      answer("last", "[null]"),
      answer("object", "[{}]"),
      answer("mean", "[true]"),
      answer("median", "[1]"),
      // Documents that are not answers at all.
      "[]",
      "null",
      R"({"_":{"tx":1},"response":[]})",
      R"({"_":[],"response":{}})",
  };
  for (const std::string& text : documents) {
    expect_same_outcome(text);
  }
}

}  // namespace
}  // namespace zv::crdb
