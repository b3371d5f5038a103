/*
 * Tests that the ombrexd session cache survives a write to a JSON file and a load back. The
 * written file must be indented, owner-only and in a fixed text form. Loading an absent or
 * unusable file yields an empty cache with one warning instead of failing. sample_cache supplies a
 * fixture with two servers and two universes, and each test writes or reads through a path inside
 * its own TempDir. Further cases cover equivalent URL spellings collapsing to one key, a missing
 * heartbeat defaulting to the current time, and a pre-1970 time failing the write while leaving
 * the previous file intact.
 */
#include "client/src/ombrexd_session_cache.hpp"

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "testsupport/src/scoped_env.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "utils/src/log.hpp"

#include <gtest/gtest.h>

namespace zv::client {
namespace {

using testing::TempDir;
using utils::Clock;
using namespace std::chrono_literals;

// Test-only shorthand: every literal passed here is a valid URL, so the parse result is
// dereferenced directly.
utils::Url url(const std::string& text) {
  return *utils::Url::parse(text);
}

// Fixture chosen for edge cases: a server URL without a trailing slash, fractional seconds (250ms,
// 1ns), an empty project list and a heartbeat exactly at the epoch.
OmbrexdSessionCache sample_cache() {
  OmbrexdSessionCache cache;
  cache.ombrexds.emplace(url("https://qs.example:8443"),
                         Ombrexd{"token-1", Clock::time_point(1'700'000'000s + 250ms)});
  cache.ombrexds.emplace(url("http://127.0.0.1:9000/"), Ombrexd{"token-2", Clock::time_point(5s)});
  cache.universes.emplace("u1", OmbrexdUniverse{url("https://qs.example:8443/"),
                                                url("https://console.example/u1"),
                                                {"p1", "p2"},
                                                Clock::time_point(1'700'000'100s + 1ns)});
  // u2 shows that an empty project list writes as [] and that a time of exactly 0s writes as 0
  // seconds and 0 nanoseconds.
  cache.universes.emplace(
      "u2",
      OmbrexdUniverse{
          url("http://127.0.0.1:9000/"), url("http://127.0.0.1:9000/"), {}, Clock::time_point(0s)});
  return cache;
}

TEST(OmbrexdSessionCache, WritingThenLoadingGivesTheSameCache) {
  TempDir dir;
  const auto path = dir / "session-cache.json";
  const OmbrexdSessionCache cache = sample_cache();
  ASSERT_TRUE(cache.write_to(path));

  log::LogCapture capture;
  // load returns the cache itself rather than a result, so success is judged by equality with what
  // was written plus the log lines.
  EXPECT_EQ(OmbrexdSessionCache::load(path), cache);
  EXPECT_TRUE(capture.contains("Loaded ombrexd session cache"));
  EXPECT_FALSE(capture.contains("Loading session cache failed"));
}

TEST(OmbrexdSessionCache, TheFileIsIndentedOwnerOnlyAndInTheDocumentedForm) {
  TempDir dir;
  const auto path = dir / "session-cache.json";
  // The pre-existing file is made world-readable first, so the later 0600 check proves that
  // write_to sets the mode rather than inheriting the old one.
  testing::write_file(path, "old");
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(sample_cache().write_to(path));

  const std::string text = testing::read_file(path);
  // Expected text: two-space indentation, sorted map keys, URLs in their normalised form (the
  // ":8443" server gains a trailing slash), and times split into whole seconds and nanoseconds,
  // e.g. 250ms becomes 250000000.
  EXPECT_EQ(text, R"({
  "ombrexds": {
    "http://127.0.0.1:9000/": {
      "session_token": "token-2",
      "last_login_time": {
        "secs_since_epoch": 5,
        "nanos_since_epoch": 0
      }
    },
    "https://qs.example:8443/": {
      "session_token": "token-1",
      "last_login_time": {
        "secs_since_epoch": 1700000000,
        "nanos_since_epoch": 250000000
      }
    }
  },
  "universes": {
    "u1": {
      "ombrexd": "https://qs.example:8443/",
      "console_url": "https://console.example/u1",
      "projects": [
        "p1",
        "p2"
      ],
      "last_heartbeat": {
        "secs_since_epoch": 1700000100,
        "nanos_since_epoch": 1
      }
    },
    "u2": {
      "ombrexd": "http://127.0.0.1:9000/",
      "console_url": "http://127.0.0.1:9000/",
      "projects": [],
      "last_heartbeat": {
        "secs_since_epoch": 0,
        "nanos_since_epoch": 0
      }
    }
  }
})");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Masking with 07777 keeps the setuid, setgid and sticky bits, so anything beyond owner
  // read/write would fail the comparison.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Every case loads as an empty cache. Only a nullopt path, meaning no file is configured, logs
// nothing. Each real but unusable path must log a warning as its first record.
TEST(OmbrexdSessionCache, LoadNeverFailsAndWarnsOnlyAboutAFileItCouldNotUse) {
  TempDir dir;
  struct Case {
    std::optional<std::filesystem::path> path;
    std::string warning;  // empty: no warning
  };
  const std::vector<Case> cases = {
      {std::nullopt, ""},
      {dir / "missing.json", "Loading session cache failed: opening "},
      {dir.write("empty-object.json", "{}"),
       "Loading session cache failed: missing field `ombrexds`"},
      {dir.write("truncated.json", R"({"ombrexds": {"http://h/": {"session_tok)"),
       "Loading session cache failed: parse error"},
      {dir.write("binary.json", std::string("\x00\xff\x13", 3)),
       "Loading session cache failed: parse error"},
      {dir.write("bad-url.json", R"({"ombrexds": {"no url": {"session_token": "t",
         "last_login_time": {"secs_since_epoch": 1, "nanos_since_epoch": 0}}}, "universes": {}})"),
       "Loading session cache failed: invalid value: string \"no url\", expected a string "
       "representing a valid url"},
      {dir.path(), "Loading session cache failed: "},
  };
  for (const Case& c : cases) {
    log::LogCapture capture;
    EXPECT_EQ(OmbrexdSessionCache::load(c.path), OmbrexdSessionCache{});
    if (c.warning.empty()) {
      EXPECT_TRUE(capture.records().empty());
    } else {
      EXPECT_TRUE(capture.contains(c.warning)) << c.warning;
      ASSERT_FALSE(capture.records().empty());
      // The level check makes sure unusable files are reported as warnings and not as errors or
      // info lines.
      EXPECT_EQ(capture.records()[0].level, log::Level::Warn);
    }
  }
}

// The time override is set just before load and cleared right after, so the loaded heartbeat can
// be compared exactly and later tests see the real clock.
TEST(OmbrexdSessionCache, AUniverseWithoutHeartbeatLoadsAsConfirmedNow) {
  testing::ScopedEnv testing_env("ZANVIL_SERVICE_TESTING", "1");
  const auto now = Clock::time_point(1'800'000'000s);
  utils::set_current_time_override(now);
  TempDir dir;
  // The universe has no last_heartbeat, and both "unknown" and "extra" are undeclared members; the
  // load must ignore them rather than reject the file.
  const auto path = dir.write("cache.json", R"({
    "ombrexds": {},
    "universes": {"u": {"ombrexd": "http://qs", "console_url": "http://console/",
                        "projects": ["p"], "unknown": 1}},
    "extra": true
  })");
  const OmbrexdSessionCache cache = OmbrexdSessionCache::load(path);
  utils::set_current_time_override(std::nullopt);

  ASSERT_EQ(cache.universes.size(), 1u);
  const OmbrexdUniverse& universe = cache.universes.at("u");
  EXPECT_EQ(universe.last_heartbeat, now);
  EXPECT_EQ(universe.ombrexd.str(), "http://qs/");
  EXPECT_EQ(universe.projects, std::vector<std::string>{"p"});
}

TEST(OmbrexdSessionCache, URLsThatSpellOneLocationAreOneKey) {
  const auto read = json::read_document(R"({"ombrexds": {"HTTP://QS:80": {"session_token": "t",
      "last_login_time": {"secs_since_epoch": 1, "nanos_since_epoch": 0}}}, "universes": {}})",
                                        read_ombrexd_session_cache);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(read->ombrexds.contains(url("http://qs/")));
}

// A heartbeat one second before the epoch cannot be serialised. The failed write must leave the
// old content "previous" in place rather than a truncated file.
TEST(OmbrexdSessionCache, ATimeBefore1970FailsTheWriteAndKeepsTheOldFile) {
  TempDir dir;
  const auto path = dir.write("session-cache.json", "previous");
  OmbrexdSessionCache cache = sample_cache();
  cache.universes.at("u1").last_heartbeat = Clock::time_point(-1s);
  const auto written = cache.write_to(path);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "SystemTime must be later than UNIX_EPOCH");
  EXPECT_EQ(testing::read_file(path), "previous");
}

TEST(OmbrexdSessionCache, WriteIntoAMissingDirectoryFails) {
  TempDir dir;
  // write_to does not create parent directories, so a path under a missing directory yields an
  // error.
  EXPECT_FALSE(sample_cache().write_to(dir / "missing" / "session-cache.json"));
}

}  // namespace
}  // namespace zv::client
