/*
 * Tests `Fold`, a fold kind with optional integer parameters. A fold is built from a list of
 * elemental values with `try_from`, read from its JSON wire array, and written back with
 * `to_json`. The error tests pin both the error variant and its exact message. `read_and_write`
 * adds a round-trip equality check to every successful read.
 */
#include "crdb/src/request/fold.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace zv::crdb {
namespace {

using Error = FoldTryFromError;
using Elements = std::vector<ElementalValue>;

// A JSON parse error is returned unchanged, so both stages report through the same result type.
json::ReadResult<Fold> parse_fold(std::string_view text) {
  auto document = json::parse(text);
  if (!document) {
    return std::unexpected(document.error());
  }
  return read_fold(*document);
}

// Returns the compact written text on success or the read error's message on failure. A write
// error is marked with its own prefix.
std::string read_and_write(std::string_view text) {
  auto fold = parse_fold(text);
  if (!fold) {
    return fold.error().message();
  }
  auto written = fold->to_json();
  if (!written) {
    return "write failed: " + written.error().message();
  }
  // Re-reading the written text must give an equal fold, so every success case is also a round
  // trip.
  const auto again = parse_fold(written->dump());
  EXPECT_TRUE(again && *again == *fold) << text;
  return written->dump();
}

TEST(Fold, TryFromAcceptsEveryKindWithItsParameters) {
  // Parameters fill in order: distribution takes an optional limit, and bin takes granularity,
  // start and end.
  const std::pair<Elements, Fold> cases[] = {
      {{"distribution"}, Fold(DistributionFold{})},
      {{"distribution", 10u}, Fold(DistributionFold{.limit = 10})},
      {{"bin"}, Fold(BinFold{})},
      {{"bin", 60u}, Fold(BinFold{.granularity = 60})},
      {{"bin", 60u, 0u}, Fold(BinFold{.granularity = 60, .start = 0})},
      {{"bin", 60u, 0u, 3600u}, Fold(BinFold{.granularity = 60, .start = 0, .end = 3600})},
      {{"count"}, Fold(FoldKind::Count)},
  };
  for (const auto& [elements, fold] : cases) {
    EXPECT_EQ(Fold::try_from(elements), fold) << std::get<std::string>(elements[0]);
  }
  // `fold_wire_names` and `fold_display_names` are indexed in `FoldKind` order, and each wire name
  // on its own must build a fold of that kind.
  for (std::size_t i = 0; i < fold_wire_names.size(); ++i) {
    const auto fold = Fold::try_from(Elements{std::string(fold_wire_names[i])});
    ASSERT_TRUE(fold) << fold_wire_names[i];
    EXPECT_EQ(fold->kind(), static_cast<FoldKind>(i));
    EXPECT_EQ(fold->display_name(), fold_display_names[i]);
  }
}

TEST(Fold, TryFromRejectsWithTheExactCause) {
  // A first element that is not a string reports length 0 whatever follows it. The length reported
  // counts every element, while "got N" counts only parameters: ["distribution",10,20] gives
  // length 3 and got 2. Parameters are checked in order and the first bad one is reported. An
  // unknown name with parameters gets a length error, not an unknown variant. Names match only
  // exactly, so "Count" and " count" are rejected.
  const std::pair<Elements, Error> cases[] = {
      {{}, {Error::InvalidLength{0, "expected at least one fold element"}}},
      {{5u}, {Error::InvalidLength{0, "expected at least one fold element"}}},
      {{5u, "count"}, {Error::InvalidLength{0, "expected at least one fold element"}}},
      {{"distribution", 10u, 20u},
       {Error::InvalidLength{
           3, "expected no more than one fold element for type 'distribution', got 2"}}},
      {{"distribution", "x"},
       {Error::InvalidTypeExpectedInt{"x", "expected integer value for distribution limit"}}},
      {{"bin", 1u, 2u, 3u, 4u},
       {Error::InvalidLength{5,
                             "expected no more than three fold elements for type 'bin', got 4"}}},
      {{"bin", "x"},
       {Error::InvalidTypeExpectedInt{"x", "expected integer value for bin granularity"}}},
      {{"bin", 1u, "y"},
       {Error::InvalidTypeExpectedInt{"y", "expected integer value for bin start"}}},
      {{"bin", "x", "y", "z"},
       {Error::InvalidTypeExpectedInt{"x", "expected integer value for bin granularity"}}},
      {{"bin", 1u, 2u, "z"},
       {Error::InvalidTypeExpectedInt{"z", "expected integer value for bin end"}}},
      {{"count", 1u},
       {Error::InvalidLength{2, "expected exactly one fold element for type 'count'"}}},
      {{"foo"}, {Error::UnknownVariant{"foo"}}},
      {{"foo", 1u}, {Error::InvalidLength{2, "expected exactly one fold element for type 'foo'"}}},
      {{"Count"}, {Error::UnknownVariant{"Count"}}},
      {{" count"}, {Error::UnknownVariant{" count"}}},
  };
  for (const auto& [elements, error] : cases) {
    EXPECT_EQ(Fold::try_from(elements), std::unexpected(error)) << error.message();
  }
}

// An index past the end means the parameter was omitted and gives nullopt. A string at the index
// is an error carrying the given label.
TEST(Fold, GetElementAsU64) {
  const Elements elements{"bin", 7u, "x"};
  EXPECT_EQ(get_element_as_u64(elements, 1, "g").value(), std::optional<std::uint64_t>(7));
  EXPECT_EQ(get_element_as_u64(elements, 3, "g").value(), std::nullopt);
  EXPECT_EQ(get_element_as_u64(elements, 2, "bin start").error().message(),
            "expected integer value for bin start");
}

TEST(Fold, ReadsAndWritesTheWireArray) {
  // Input spacing is dropped on writing. A negative integer fails as no ElementalValue variant,
  // with the path of its array index.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"(["count"])", R"(["count"])"},
      {R"(["distribution"])", R"(["distribution"])"},
      {R"(["distribution", 10])", R"(["distribution",10])"},
      {R"(["bin"])", R"(["bin"])"},
      {R"(["bin",60])", R"(["bin",60])"},
      {R"(["bin",60,0])", R"(["bin",60,0])"},
      {R"(["bin",60,0,3600])", R"(["bin",60,0,3600])"},
      // Faults are the reader's own errors, with the fold's message as the expectation.
      {R"(["bin","x"])", R"(invalid type: string "x", expected integer value for bin granularity)"},
      {R"(["distribution",10,20])",
       "invalid length 3, expected no more than one fold element for type 'distribution', got 2"},
      {R"([])", "invalid length 0, expected at least one fold element"},
      {R"(["foo"])",
       "unknown variant `foo`, expected one of `distribution`, `bin`, `unique`, `histogram`, "
       "`sum`, `range`, `count`, `head`, `tail`, `object`, `first`, `last`, `mean`, `min`, `max`"},
      {R"(["bin",-1])", "data did not match any variant of untagged enum ElementalValue at [1]"},
      {R"({"count":1})", "invalid type: map, expected a sequence"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(read_and_write(text), expected) << text;
  }
}

// `to_json` accepts set bin parameters only as a prefix of granularity, start, end.
// End-without-start is reported before start-without-granularity, as {.end = 3600} shows.
TEST(Fold, WritingBinParametersRequiresAPrefix) {
  const std::pair<BinFold, std::string_view> cases[] = {
      {{.granularity = 60, .end = 3600}, "start required if end specified"},
      {{.end = 3600}, "start required if end specified"},
      {{.start = 0}, "granularity required if start specified"},
      {{.start = 0, .end = 5}, "granularity required if start specified"},
  };
  for (const auto& [bin, message] : cases) {
    EXPECT_EQ(Fold(bin).to_json().error().message(), message);
  }
}

}  // namespace
}  // namespace zv::crdb
