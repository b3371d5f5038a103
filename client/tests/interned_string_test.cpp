/*
 * Tests the string interning type. Equal texts, whether built from an owned string or a literal,
 * must give values that compare equal, hash equal and share one stored copy, while different texts
 * order by their text. The tests also check that a text released by every holder can be interned
 * again. Four threads that repeatedly intern and release the same few texts must still agree on
 * one shared copy per text.
 */
#include "client/src/interned_string.hpp"

#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

namespace zv::client {
namespace {

TEST(InternedString, EqualTextsShareOneCopy) {
  std::string owned = "universe-a";
  const InternedString from_owned(owned);
  const InternedString from_literal("universe-a");
  const InternedString other("universe-b");
  EXPECT_EQ(from_owned, from_literal);
  // Comparing the addresses returned by str() is what proves sharing: two equal but separate
  // copies would pass the equality check above and fail here.
  EXPECT_EQ(&from_owned.str(), &from_literal.str());
  EXPECT_EQ(from_owned.hash(), from_literal.hash());
  EXPECT_NE(from_owned, other);
  EXPECT_LT(from_owned, other);
  owned[0] = 'X';  // the interned copy does not follow its source
  EXPECT_EQ(from_literal.str(), "universe-a");
  EXPECT_EQ(InternedString("").str(), "");
}

TEST(InternedString, ATextReleasedByAllHoldersCanBeInternedAgain) {
  std::unordered_set<InternedString> set;
  {
    const InternedString gone("short-lived text");
    set.insert(gone);
  }
  // Clearing the set drops the last holder, because the local has already been destroyed, so the
  // next construction must build the entry afresh.
  set.clear();
  const InternedString again("short-lived text");
  EXPECT_EQ(again.str(), "short-lived text");
  EXPECT_EQ(again, InternedString("short-lived text"));
}

TEST(InternedString, ThreadsInterningAndDroppingTheSameTextsAgreeOnOneCopy) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  std::atomic<int> mismatches = 0;
  const InternedString kept("kept text");
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // Texts that come and go race with each other's release.
        const InternedString a("churn " + std::to_string(i % 7));
        const InternedString b("churn " + std::to_string(i % 7));
        const InternedString c("kept text");
        // Each failed check counts one mismatch in the atomic counter, so the four threads need no
        // lock, and the test expects zero after 4 × 2000 rounds.
        if (a != b || &a.str() != &b.str() || c != kept ||
            a.str() != "churn " + std::to_string(i % 7)) {
          ++mismatches;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace zv::client
