/*
 * Draws 5000 UUIDs from uuid_string and checks each one's canonical lower-case layout, its version
 * digit and its variant digit, then checks that all of them are distinct.
 */
#include "utils/src/uuid.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace zv::utils::uuid {
namespace {

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

TEST(UuidString, IsARandomVersion4UuidInCanonicalText) {
  std::set<std::string> seen;
  std::set<char> variants;
  for (int i = 0; i < 5000; ++i) {
    const std::string id = uuid_string();
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t pos = 0; pos < id.size(); ++pos) {
      if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
        ASSERT_EQ(id[pos], '-') << id;
      } else {
        ASSERT_TRUE(is_lower_hex(id[pos])) << id;
      }
    }
    ASSERT_EQ(id[14], '4') << id;
    // Position 19 holds the variant: its top two bits are 10, so only 8, 9, a or b can appear
    // there.
    ASSERT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
    variants.insert(id[19]);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 5000u);
  EXPECT_EQ(variants.size(), 4u);  // the two free bits of that digit are random too
}

}  // namespace
}  // namespace zv::utils::uuid
