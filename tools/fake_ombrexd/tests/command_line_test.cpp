/*
 * Tests CommandLine::parse: each option lands in its field, unknown options and bad values are
 * refused with a message naming them, and command-line values override a description file loaded
 * from disk, or the built-in demo when no file is given.
 */
#include "tools/fake_ombrexd/src/command_line.hpp"

#include <string>
#include <vector>

#include "testsupport/src/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::fake_ombrexd {
namespace {

using ::testing::HasSubstr;

// Takes a vector so each test can pass a braced list of arguments.
Result<CommandLine> parse(std::vector<std::string_view> arguments) {
  return CommandLine::parse(arguments);
}

TEST(CommandLine, ReadsEveryOption) {
  const auto line = parse({"--description",
                           "d.json",
                           "--host",
                           "0.0.0.0",
                           "--port",
                           "6457",
                           "--io-threads",
                           "3",
                           "--handshake",
                           "a.json",
                           "--handshake",
                           "b.json",
                           "--handshake-interval",
                           "1m",
                           "--public-url",
                           "http://h:1/",
                           "--seed",
                           "42",
                           "--no-trickle",
                           "--delay",
                           "250ms",
                           "--failure-rate",
                           "0.5",
                           "--failure-mode",
                           "http_500",
                           "--log",
                           "debug",
                           "--quiet-requests"});
  // The parse error is printed only when parsing fails, to show which option stopped it.
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(line->description, "d.json");
  EXPECT_EQ(line->server.host, "0.0.0.0");
  EXPECT_EQ(line->server.port, 6457);
  EXPECT_EQ(line->server.io_threads, 3u);
  // --handshake may repeat; the files are kept in the order given.
  EXPECT_THAT(line->server.handshakes, ::testing::ElementsAre("a.json", "b.json"));
  // Durations are text with a unit suffix, such as 1m here and 250ms for --delay below.
  EXPECT_EQ(line->server.handshake_interval, std::chrono::minutes(1));
  EXPECT_EQ(line->server.public_url, "http://h:1/");
  EXPECT_EQ(line->seed, 42u);
  // --no-trickle and --quiet-requests take no value; each clears a server flag checked here.
  EXPECT_FALSE(line->server.trickle);
  EXPECT_FALSE(line->server.log_requests);
  EXPECT_EQ(line->delay, std::chrono::milliseconds(250));
  EXPECT_EQ(line->failure_rate, 0.5);
  EXPECT_EQ(line->failure_mode, FailureMode::Http500);
  EXPECT_EQ(line->log_filter, "debug");
}

TEST(CommandLine, RefusesUnknownOptionsAndBadValues) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string message;
  };
  // Each case pairs arguments with a fragment of the expected message; 70000 is refused because it
  // lies above 65535, the largest port, and "soon" because it is not a duration.
  const std::vector<Case> cases = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--port"}, "--port needs a value"},
      {{"--port", "70000"}, "--port: \"70000\" is not a valid number"},
      {{"--failure-rate", "1.5"}, "not a fraction from 0 to 1"},
      {{"--failure-mode", "loud"}, "expected error_object, http_500 or garbage"},
      {{"--delay", "soon"}, "--delay: \"soon\""},
  };
  for (const Case& c : cases) {
    const auto line = parse(c.arguments);
    // ASSERT stops at the first case that parses, naming its expected message.
    ASSERT_FALSE(line) << c.message;
    EXPECT_THAT(line.error().message(), HasSubstr(c.message));
  }
}

TEST(CommandLine, OverridesApplyToTheLoadedDescription) {
  const zv::testing::TempDir dir;
  const auto path = dir.write("d.json", R"({"universes":[],"data":{"seed":3},
      "faults":{"failure_rate":0.1}})");
  // Only --seed and --delay are given, so the file's failure_rate of 0.1 must remain while its
  // seed 3 gives way to 9 and the delay becomes one second.
  const auto line = parse({"--description", path.c_str(), "--seed", "9", "--delay", "1s"});
  ASSERT_TRUE(line);
  const auto description = line->load_description();
  ASSERT_TRUE(description) << description.error().debug();
  EXPECT_EQ(description->data.seed, 9u);
  EXPECT_EQ(description->faults.failure_rate, 0.1);
  EXPECT_EQ(description->faults.delay, std::chrono::seconds(1));
  // With no --description, load_description falls back on the built-in demo, which holds the
  // universe demo.
  const auto demo = parse({})->load_description();
  ASSERT_TRUE(demo);
  EXPECT_NE(demo->find_universe("demo"), nullptr);
}

}  // namespace
}  // namespace zv::fake_ombrexd
