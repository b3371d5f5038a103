/*
 * Checks that is_in_cts depends only on whether _ZANVIL_CTS_ID is set, with an empty value
 * counting as set; the variable is unset again afterwards.
 */
#include "utils/src/ci.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace zv::utils::ci {
namespace {

TEST(IsInCts, AnyValueCountsEvenAnEmptyOne) {
  ::unsetenv("_ZANVIL_CTS_ID");
  EXPECT_FALSE(is_in_cts());
  ::setenv("_ZANVIL_CTS_ID", "", 1);
  EXPECT_TRUE(is_in_cts());
  ::setenv("_ZANVIL_CTS_ID", "run-17", 1);
  EXPECT_TRUE(is_in_cts());
  ::unsetenv("_ZANVIL_CTS_ID");
}

}  // namespace
}  // namespace zv::utils::ci
