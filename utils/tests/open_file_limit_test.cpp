/*
 * Tests raise_open_file_limit after lowering the soft RLIMIT_NOFILE to 256. The result must report
 * the old soft value and the new soft and hard values, and getrlimit must confirm the change.
 */
#include "utils/src/open_file_limit.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace zv::utils {
namespace {

// Restores the process's open-file limits when the test ends, whatever it did to them.
class SavedOpenFileLimit {
 public:
  // The limits are captured at construction; copying is deleted so that only one object restores
  // them.
  SavedOpenFileLimit() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
  ~SavedOpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  SavedOpenFileLimit(const SavedOpenFileLimit&) = delete;
  SavedOpenFileLimit& operator=(const SavedOpenFileLimit&) = delete;

  const rlimit& saved() const { return saved_; }

 private:
  rlimit saved_{};
};

TEST(RaiseOpenFileLimit, RaisesALoweredSoftLimitToTheHardLimit) {
  const SavedOpenFileLimit restore;
  rlimit lowered = restore.saved();
  // Only the soft limit is lowered, because an unprivileged process could not raise a lowered hard
  // limit back.
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  auto raised = raise_open_file_limit();
  ASSERT_TRUE(raised) << raised.error().debug();
  EXPECT_EQ(raised->soft_before, 256U);
  EXPECT_EQ(raised->soft, restore.saved().rlim_max);
  EXPECT_EQ(raised->hard, restore.saved().rlim_max);
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  EXPECT_EQ(now.rlim_cur, restore.saved().rlim_max);

  // A second call finds the soft limit already at the hard limit and still succeeds.
  auto again = raise_open_file_limit();
  ASSERT_TRUE(again) << again.error().debug();
  EXPECT_EQ(again->soft_before, again->hard) << "already at the hard limit: nothing to raise";
}

}  // namespace
}  // namespace zv::utils
