/*
 * Tests the host name lookup. HOSTNAME() is compared with gethostname called directly.
 * hostname_or_unknown is run on a table of raw results and checked for the name it returns and for
 * the single error record it logs when it falls back.
 */
#include "circonus/src/hostname.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "utils/src/log.hpp"

#include <gtest/gtest.h>

namespace zv::circonus {
namespace {

TEST(Hostname, UsesTheOperatingSystemName) {
  char name[256] = {};
  // Passing one byte less than the buffer keeps the final zero in place even if the name is
  // truncated.
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(HOSTNAME(), name);
}

TEST(Hostname, FallsBackToUnknownHostAndSaysWhy) {
  struct Case {
    std::string name;
    std::expected<std::string, std::error_code> raw;
    std::string expected;
    std::string logged;  // empty: nothing is logged
  };
  const Case cases[] = {
      {"readable", "build-7.example", "build-7.example", ""},
      {"UTF-8 name", "h\xC3\xB4te", "h\xC3\xB4te", ""},
      {"unreadable", std::unexpected(std::error_code(ENAMETOOLONG, std::generic_category())),
       "UNKNOWN_HOST", "Unable to get hostname for metrics registry: File name too long"},
      {"not UTF-8", "bad\xFFname", "UNKNOWN_HOST",
       "Unable to convert hostname to string: invalid UTF-8 at byte 3"},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case, so every case counts only its own records.
    log::LogCapture capture;
    EXPECT_EQ(hostname_or_unknown(c.raw), c.expected) << c.name;
    const auto records = capture.records();
    // An empty expected message means no record at all, not just no error record.
    if (c.logged.empty()) {
      EXPECT_TRUE(records.empty()) << c.name;
    } else {
      ASSERT_EQ(records.size(), 1u) << c.name;
      EXPECT_EQ(records[0].level, log::Level::Error) << c.name;
      EXPECT_EQ(records[0].message, c.logged) << c.name;
    }
  }
}

}  // namespace
}  // namespace zv::circonus
