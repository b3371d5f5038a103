/*
 * Tests CrashTable: late batches merge into time order while keeping arrival ids, time windows map
 * to row ranges, and text columns are stored as dictionary codes in which empty text is unset and
 * equal texts share a code.
 */
#include "tools/fake_ombrexd/src/crash_table.hpp"

#include <vector>

#include "tools/fake_ombrexd/tests/test_tables.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::fake_ombrexd {
namespace {

using ::testing::ElementsAre;
using testing::record;
using testing::table_of;

// Decodes the ErrorType column row by row through its dictionary, so the order checks can compare
// text.
std::vector<std::string> error_types(const CrashTable& table) {
  std::vector<std::string> out;
  for (const std::uint32_t code : table.codes(StringColumnId::ErrorType)) {
    out.push_back(table.dictionary(StringColumnId::ErrorType).value(code));
  }
  return out;
}

TEST(CrashTable, LateRecordsAreMergedIntoTimeOrderKeepingTheirIds) {
  // A record lists the time received, the error type, four more texts (the sixth field is the
  // hostname) and memory used.
  CrashTable table = table_of({{10, "a", "", "", "", "", 1}, {30, "c", "", "", "", "", 3}});
  const std::vector<CrashRecord> late = {record({20, "b", "", "", "", "", 2}),
                                         record({5, "z", "", "", "", "", std::nullopt}),
                                         record({30, "d", "", "", "", "", 4})};
  // The stored rows at 10 and 30 hold ids 1 and 2; the batch in time order takes 3 (time 5), 4
  // (time 20) and 5 (time 30), so the rows read 3, 1, 4, 2, 5.
  table.insert(late);
  EXPECT_THAT(table.ints(IntColumnId::TimestampReceived), ElementsAre(5, 10, 20, 30, 30));
  EXPECT_THAT(error_types(table), ElementsAre("z", "a", "b", "c", "d"));
  // The record without memory used stores kUnsetInt.
  EXPECT_THAT(table.ints(IntColumnId::MemoryUsed), ElementsAre(kUnsetInt, 1, 2, 3, 4));
  // Ids count arrivals (a batch in time order); a record of an equal time goes after the
  // stored ones.
  EXPECT_THAT(table.object_ids(), ElementsAre(3, 1, 4, 2, 5));
}

TEST(CrashTable, WindowsAreFoundByTime) {
  const CrashTable table = table_of({{10, "a", "", "", "", "", 1},
                                     {20, "b", "", "", "", "", 1},
                                     {20, "c", "", "", "", "", 1},
                                     {30, "d", "", "", "", "", 1}});
  using Range = std::pair<std::size_t, std::size_t>;
  // window(from, to) gives the row range [first, last) of times in [from, to): 20 to 30 covers
  // rows 1 and 2 but not the row at 30.
  EXPECT_EQ(table.window(0, 100), (Range{0, 4}));
  EXPECT_EQ(table.window(20, 30), (Range{1, 3}));
  EXPECT_EQ(table.window(21, 30), (Range{3, 3}));
  // A start past every time gives the empty range at the end, 4 to 4.
  EXPECT_EQ(table.window(31, 40), (Range{4, 4}));
  // A reversed range gives the empty range at row 0.
  EXPECT_EQ(table.window(30, 10), (Range{0, 0}));
}

TEST(CrashTable, EmptyTextsAreNotSetAndEqualTextsShareACode) {
  const CrashTable table = table_of({{1, "a", "", "", "", "h", 1}, {2, "a", "", "", "", "", 1}});
  const auto hosts = table.codes(StringColumnId::Hostname);
  // Hostname is the sixth text: "h" gets a code, while the empty text maps to kUnset.
  EXPECT_NE(hosts[0], StringDictionary::kUnset);
  EXPECT_EQ(hosts[1], StringDictionary::kUnset);
  const auto types = table.codes(StringColumnId::ErrorType);
  EXPECT_EQ(types[0], types[1]);
  EXPECT_EQ(table.dictionary(StringColumnId::ErrorType).size(), 2u);  // "not set" and "a"
}

}  // namespace
}  // namespace zv::fake_ombrexd
