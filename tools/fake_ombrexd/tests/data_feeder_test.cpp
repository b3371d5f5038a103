/*
 * Tests DataFeeder and RecordGenerator by generating tables from data settings and counting their
 * rows through aggregation queries. The checks cover rate and bursts, seed determinism, the
 * weighting of error types, the trickle that follows the history, the record limit, and agreement
 * between count and generate for fractional rates.
 */
#include "tools/fake_ombrexd/src/data_feeder.hpp"

#include <string>
#include <vector>

#include "tools/fake_ombrexd/tests/test_tables.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::fake_ombrexd {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using testing::rows_by_key;
using testing::run_query;

// Base records of type A at 2 per second over [1000, 2000), a burst of B at 3 per second over
// [1500, 1600), only in u/p.
constexpr std::string_view kData = R"("data":{"seed":7,"start":1000,"end":2000,"rate":2,
    "trickle_rate":1,"error_types":["A"],"applications":["app1","app2"],
    "bursts":[{"error_type":"B","start":1500,"duration":"100s","rate":3}],"projects":["u/p"]})";

// Wraps a data section in universe u with the projects p, q and the deleted gone; on a read
// failure the test fails and an empty Description comes back.
Description description_with(std::string_view data) {
  const std::string text = fmt::format(R"({{"universes":[{{"id":1,"name":"u","projects":[
      {{"pid":1,"name":"p"}},{{"pid":2,"name":"q"}},{{"pid":3,"name":"gone","deleted":true}}]}}],
      {}}})",
                                       data);
  auto description = json::read_document(text, Description::read);
  EXPECT_TRUE(description) << description.error().debug();
  return description ? std::move(*description) : Description{};
}

std::map<std::string, std::uint64_t> counts_between(const SharedTable& table, std::uint64_t from,
                                                    std::uint64_t to) {
  // Groups by error type over [from, to); less-than leaves out a row at exactly `to`.
  const std::string query = fmt::format(
      R"({{"group":["error.type"],"filter":[{{"timestamp.received":[["at-least",{}],["less-than",{}]]}}]}})",
      from, to);
  return table.read([&](const CrashTable& rows) { return rows_by_key(run_query(rows, query)); });
}

// Every column of the table as text, row by row.
std::vector<std::string> dump(const SharedTable& table) {
  return table.read([](const CrashTable& rows) {
    std::vector<std::string> lines;
    // Each row is rendered as its time, its memory used and every string column decoded through
    // its own dictionary, so two dumps are equal only when every value in every row matches.
    for (std::size_t row = 0; row < rows.size(); ++row) {
      std::string line = fmt::format("{} {}", rows.ints(IntColumnId::TimestampReceived)[row],
                                     rows.ints(IntColumnId::MemoryUsed)[row]);
      for (std::size_t column = 0; column < kStringColumnCount; ++column) {
        const auto id = static_cast<StringColumnId>(column);
        line += " " + rows.dictionary(id).value(rows.codes(id)[row]);
      }
      lines.push_back(std::move(line));
    }
    return lines;
  });
}

TEST(DataFeeder, FillsTheSelectedProjectsAtTheRateWithTheBurstsOnTop) {
  const Description description = description_with(kData);
  CrashData data;
  DataFeeder feeder(description, data, 5000);
  ASSERT_TRUE(feeder.fill_history());
  const auto table = data.find("u", "p");
  ASSERT_NE(table, nullptr);
  // 1000 seconds at rate 2 give 2000 A records; the burst lasts 100 seconds at rate 3, giving 300
  // B records.
  EXPECT_THAT(counts_between(*table, 0, 5000), ElementsAre(Pair("A", 2000), Pair("B", 300)));
  EXPECT_THAT(counts_between(*table, 1400, 1600), ElementsAre(Pair("A", 400), Pair("B", 300)));
  // In the ten seconds from 1550 to 1560, A gives 2 × 10 = 20 and B gives 3 × 10 = 30, so records
  // are spread evenly over time and are not just right in total.
  EXPECT_THAT(counts_between(*table, 1550, 1560), ElementsAre(Pair("A", 20), Pair("B", 30)));
  EXPECT_THAT(counts_between(*table, 1600, 2000), ElementsAre(Pair("A", 800)));
  // tx counts every generated record: 2000 + 300 = 2300.
  EXPECT_EQ(data.tx(), 2300u);
  // Not selected: a table without records. Deleted: no table.
  ASSERT_NE(data.find("u", "q"), nullptr);
  EXPECT_TRUE(counts_between(*data.find("u", "q"), 0, 5000).empty());
  EXPECT_EQ(data.find("u", "gone"), nullptr);
}

TEST(DataFeeder, TheSameSeedMakesTheSameRecordsAndAnotherSeedOthers) {
  const auto generate = [](std::string_view data_settings) {
    CrashData data;
    DataFeeder feeder(description_with(data_settings), data, 5000);
    EXPECT_TRUE(feeder.fill_history());
    return dump(*data.find("u", "p"));
  };
  const auto first = generate(kData);
  EXPECT_EQ(first.size(), 2300u);
  EXPECT_EQ(generate(kData), first);
  std::string reseeded(kData);
  // Replaces seed 7 with 8; the replaced text "seed":7 is eight characters long.
  reseeded.replace(reseeded.find("\"seed\":7"), 8, "\"seed\":8");
  EXPECT_NE(generate(reseeded), first);
}

TEST(DataFeeder, EarlierErrorTypesAreMoreFrequent) {
  // No seed and no bursts; 10 per second over 1000 seconds gives 10000 records shared among three
  // types.
  const Description description = description_with(R"("data":{"start":0,"end":1000,"rate":10,
      "error_types":["first","second","third"]})");
  CrashData data;
  DataFeeder feeder(description, data, 5000);
  ASSERT_TRUE(feeder.fill_history());
  const auto counts = counts_between(*data.find("u", "p"), 0, 1000);
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_GT(counts.at("first"), counts.at("second"));
  EXPECT_GT(counts.at("second"), counts.at("third"));
  EXPECT_EQ(counts.at("first") + counts.at("second") + counts.at("third"), 10000u);
}

TEST(DataFeeder, TheTrickleContinuesFromTheEndOfTheHistory) {
  const Description description = description_with(kData);
  CrashData data;
  DataFeeder feeder(description, data, 2000);
  ASSERT_TRUE(feeder.fill_history());
  // Trickle rate 1 from 2000 to 2010 adds ten A records; the later call with 2005 lies before
  // 2010, so tx ends at 2300 + 10 = 2310.
  feeder.trickle_until(2010);
  feeder.trickle_until(2005);  // the past adds nothing
  EXPECT_THAT(counts_between(*data.find("u", "p"), 2000, 3000), ElementsAre(Pair("A", 10)));
  EXPECT_EQ(data.tx(), 2310u);
}

TEST(DataFeeder, RefusesHistoriesBeyondTheRecordLimit) {
  // 100000 seconds at 1000 per second would make 100 million records, twice the 50 million the
  // message names.
  const Description description =
      description_with(R"("data":{"start":0,"end":100000,"rate":1000})");
  CrashData data;
  DataFeeder feeder(description, data, 5000);
  const auto filled = feeder.fill_history();
  ASSERT_FALSE(filled);
  EXPECT_THAT(filled.error().message(), HasSubstr("at most 50000000 are generated"));
}

TEST(RecordGenerator, CountsMatchWhatItMakesForFractionalRates) {
  GeneratorSettings settings;
  // A burst of 0.75 per second lasting 7 seconds from time 50, so its total count is fractional.
  settings.bursts = {
      {.error_type = "spike", .start = TimeExpression::at(50), .duration = 7, .rate = 0.75}};
  CrashTable table;
  RecordGenerator generator(settings, 1, 0, table);
  for (const auto& [from, to] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {0, 100}, {3, 4}, {49, 55}, {56, 80}, {90, 90}}) {
    // For each range, including the empty 90 to 90 and ranges that cut through the burst, generate
    // must return as many rows as count predicts.
    const auto rows = generator.generate(from, to, 0.5, 0);
    EXPECT_EQ(rows.size(), generator.count(from, to, 0.5, 0)) << from << "-" << to;
  }
  // 0.5 × 100 gives 50 base records, and the burst's 5.25 contributes 5.
  EXPECT_EQ(generator.count(0, 100, 0.5, 0), 50u + 5u);  // 0.75 * 7 = 5.25 burst records
}

}  // namespace
}  // namespace zv::fake_ombrexd
