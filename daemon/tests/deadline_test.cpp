/*
 * Checks deadline_after against steady_clock readings taken around the calls. A one-second span
 * lands one second after the readings, and zero and negative spans land between them.
 */
#include "daemon/src/deadline.hpp"

#include <chrono>

#include <gtest/gtest.h>

namespace zv::daemon {
namespace {

using Clock = std::chrono::steady_clock;

TEST(DeadlineAfter, IsNowPlusTheSpanAndSaturatesInsteadOfWrapping) {
  const Clock::time_point before = Clock::now();
  const Clock::time_point in_a_second = deadline_after(std::chrono::seconds(1));
  const Clock::time_point immediate = deadline_after(utils::Duration::zero());
  const Clock::time_point negative = deadline_after(std::chrono::seconds(-5));
  const Clock::time_point after = Clock::now();

  EXPECT_GE(in_a_second, before + std::chrono::seconds(1));
  EXPECT_LE(in_a_second, after + std::chrono::seconds(1));
  EXPECT_GE(immediate, before);
  EXPECT_LE(immediate, after);
  EXPECT_GE(negative, before);
  EXPECT_LE(negative, after);
  // Duration::max() exceeds the room left after now, so it takes the saturating branch.
  EXPECT_EQ(deadline_after(utils::Duration::max()), Clock::time_point::max());
}

}  // namespace
}  // namespace zv::daemon
