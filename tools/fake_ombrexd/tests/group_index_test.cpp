/*
 * Tests GroupIndex, which gives multi-part keys dense numbers in the order they are first seen and
 * returns the same number when a key repeats, including after the table grows.
 */
#include "tools/fake_ombrexd/src/group_index.hpp"

#include <array>
#include <cstdint>

#include <gtest/gtest.h>

namespace zv::fake_ombrexd {
namespace {

TEST(GroupIndex, NumbersKeysInFirstSeenOrderAcrossGrowth) {
  GroupIndex index(2);
  constexpr std::uint64_t kKeys = 5000;  // many times the first table size
  // The second round sees only keys that are already known, so each must get back the number from
  // its first sighting.
  for (std::uint64_t round = 0; round < 2; ++round) {
    for (std::uint64_t key = 0; key < kKeys; ++key) {
      const std::array<std::uint64_t, 2> parts = {key % 7, key};
      ASSERT_EQ(index.find_or_add(parts), key) << "round " << round;
    }
  }
  EXPECT_EQ(index.size(), kKeys);
  EXPECT_EQ(index.key(4321)[0], 4321u % 7);
  EXPECT_EQ(index.key(4321)[1], 4321u);
}

// With zero parts, every lookup shares group 0 and the index holds one entry.
TEST(GroupIndex, WithoutPartsEveryKeyIsTheOneGroup) {
  GroupIndex index(0);
  EXPECT_EQ(index.find_or_add({}), 0u);
  EXPECT_EQ(index.find_or_add({}), 0u);
  EXPECT_EQ(index.size(), 1u);
}

}  // namespace
}  // namespace zv::fake_ombrexd
