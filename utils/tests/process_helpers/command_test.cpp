/*
 * Covers Command as a plain value. Its debug form quotes each part and hides secret arguments.
 * environment_entries merges the inherited environment with the env, env_remove and env_clear
 * changes in call order. validate rejects NUL bytes and malformed variable names with
 * InvalidArgError.
 */
#include "utils/src/process_helpers/command.hpp"

#include <cstdlib>

#include "utils/src/error_kinds.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::utils::process_helpers {
namespace {

using ::testing::Contains;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

TEST(Command, DebugFormQuotesProgramAndArguments) {
  const std::pair<Command, std::string_view> cases[] = {
      {Command("true"), R"("true")"},
      {Command("sh").args({"-c", "echo \"hi\" \\ there"}), R"("sh" "-c" "echo \"hi\" \\ there")"},
      {Command("/opt/wf").arg("a b").arg("").arg("line\nnext\x01"),
       R"("/opt/wf" "a b" "" "line\nnext\u{1}")"},
      {Command("wf").arg("--token").secret_arg("s3cret").arg("--next"),
       R"("wf" "--token" <redacted> "--next")"},
  };
  for (const auto& [command, expected] : cases) {
    EXPECT_EQ(command.debug(), expected);
  }
}

// This test sets real process variables, so the names carry a test prefix and are unset at the end
// so they do not reach other tests.
TEST(Command, EnvironmentIsInheritedWithChangesApplied) {
  ::setenv("ZV_CMD_TEST_KEPT", "kept", 1);
  ::setenv("ZV_CMD_TEST_REPLACED", "old", 1);
  ::setenv("ZV_CMD_TEST_REMOVED", "gone", 1);
  Command command("wf");
  command.env("ZV_CMD_TEST_REPLACED", "new")
      .env("ZV_CMD_TEST_ADDED", "a=b")
      .env_remove("ZV_CMD_TEST_REMOVED");
  const auto entries = command.environment_entries();
  EXPECT_THAT(entries, Contains("ZV_CMD_TEST_KEPT=kept"));
  EXPECT_THAT(entries, Contains("ZV_CMD_TEST_REPLACED=new"));
  // Only the first = separates name from value, so a value that itself contains = is kept whole.
  EXPECT_THAT(entries, Contains("ZV_CMD_TEST_ADDED=a=b"));
  EXPECT_THAT(entries, Not(Contains("ZV_CMD_TEST_REPLACED=old")));
  EXPECT_THAT(entries, Not(Contains("ZV_CMD_TEST_REMOVED=gone")));
  ::unsetenv("ZV_CMD_TEST_KEPT");
  ::unsetenv("ZV_CMD_TEST_REPLACED");
  ::unsetenv("ZV_CMD_TEST_REMOVED");
}

TEST(Command, ClearedEnvironmentHoldsOnlyWhatIsSetAfterwards) {
  Command command("wf");
  // The variable set before env_clear is dropped and only changes made after the clear survive,
  // leaving exactly one entry.
  command.env("DROPPED", "1").env_clear().env("ONLY", "1");
  EXPECT_THAT(command.environment_entries(), UnorderedElementsAre("ONLY=1"));
}

TEST(Command, RejectsWhatCannotBePassedToAProgram) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL that a plain character pointer would cut off; an empty
  // name and a name containing = are rejected as well.
  const Command invalid[] = {
      Command("wf\0x"s),
      Command("wf").arg("a\0b"s),
      Command("wf").env("", "1"),
      Command("wf").env("A=B", "1"),
      Command("wf").env("A", "x\0y"s),
  };
  for (const Command& command : invalid) {
    const auto valid = command.validate();
    ASSERT_FALSE(valid) << command.debug();
    EXPECT_TRUE(valid.error().is<InvalidArgError>()) << valid.error().message();
  }
  // An empty value is still valid, because only the name has to be non-empty and free of =.
  EXPECT_TRUE(Command("wf").arg("x").env("A", "").validate());
}

}  // namespace
}  // namespace zv::utils::process_helpers
