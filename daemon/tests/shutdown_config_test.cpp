/*
 * Checks ShutdownConfig::merge against a table: each case merges a file's timing onto a built-in
 * timing, and a zero span in the file leaves the built-in span in place.
 */
#include "daemon/src/shutdown_config.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace zv::daemon {
namespace {

using std::chrono::seconds;

// MergeCase: built-in timing, the file's timing, and the effective timing.
struct MergeCase {
  std::string name;
  ShutdownConfig built_in;
  ShutdownConfig file;
  ShutdownConfig expected;
};

TEST(ShutdownConfig, MergeTakesOnlyTheNonZeroSpansOfTheFile) {
  const MergeCase cases[] = {
      {"zero file keeps built-in",
       {seconds(10), seconds(3)},
       {seconds(0), seconds(0)},
       {seconds(10), seconds(3)}},
      {"\"0s\" timeout keeps built-in, linger set",
       {seconds(10), seconds(0)},
       {seconds(0), seconds(5)},
       {seconds(10), seconds(5)}},
      {"timeout set, zero linger keeps built-in",
       {seconds(10), seconds(3)},
       {seconds(30), seconds(0)},
       {seconds(30), seconds(3)}},
      {"both set", {seconds(10), seconds(3)}, {seconds(1), seconds(2)}, {seconds(1), seconds(2)}},
      {"all zero", {}, {}, {}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built-in {10s, 3s} merged with file {30s, 0s} keeps the file's 30s timeout and the built-in
    // 3s linger.
    EXPECT_EQ(c.built_in.merge(c.file), c.expected);
  }
}

}  // namespace
}  // namespace zv::daemon
