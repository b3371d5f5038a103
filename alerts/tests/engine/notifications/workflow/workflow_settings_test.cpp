/*
 * Tests two helpers over a workflow's JSON settings: patch_workflow_settings rewrites an object
 * into a fixed shape and serializes it again, and extract_workflow_path reads its path member.
 */
#include "alerts/src/engine/notifications/workflow/workflow_settings.hpp"

#include <string>

#include <gtest/gtest.h>

namespace zanvil::alerts::workflow_settings {
namespace {

// The display_settings value the patch writes in every case: an empty attribute list and every
// show flag false.
constexpr std::string_view kDisplay =
    R"("display_settings":{"attribute_list":[],"show_attributes":false,"show_callstack":false,)"
    R"("show_classifiers":false})";

TEST(PatchWorkflowSettings, SetsDisplayAndSyncDropsActionsKeepsTheRestInNameOrder) {
  struct Case {
    const char* name;
    std::string settings;
    std::string expected;
  };
  const std::string display(kDisplay);
  // The expected outputs show keys sorted at every depth (a before b inside x) and _actions
  // removed. They also show manual_sync forced true, two_way_sync forced false, and
  // display_settings replaced whole, so the second case loses show_callstack true.
  const Case cases[] = {
      {"path, actions and another member",
       R"({"x":{"b":1,"a":2},"path":"/bin/notify","_actions":[1]})",
       "{" + display + R"(,"manual_sync":true,"path":"/bin/notify","two_way_sync":false,)" +
           R"("x":{"a":2,"b":1}})"},
      {"existing members are overwritten",
       R"({"display_settings":{"show_callstack":true},"manual_sync":false,"two_way_sync":true})",
       "{" + display + R"(,"manual_sync":true,"two_way_sync":false})"},
      {"empty object", "{}", "{" + display + R"(,"manual_sync":true,"two_way_sync":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto patched = patch_workflow_settings(c.settings);
    ASSERT_TRUE(patched.has_value()) << patched.error().debug();
    EXPECT_EQ(*patched, c.expected);
  }
}

TEST(PatchWorkflowSettings, RejectsWhatIsNotAJsonObject) {
  // Empty text, an array, a bare string, a truncated object and null all fail, so only a complete
  // JSON object is accepted.
  for (const char* settings : {"", "[1,2]", "\"path\"", "{\"path\":", "null"}) {
    SCOPED_TRACE(settings);
    EXPECT_FALSE(patch_workflow_settings(settings).has_value());
  }
}

TEST(ExtractWorkflowPath, ReadsTheStringPathOnly) {
  auto path = extract_workflow_path(R"({"path":"/usr/lib/notify","other":1})");
  ASSERT_TRUE(path.has_value()) << path.error().debug();
  EXPECT_EQ(*path, "/usr/lib/notify");
  // A missing path, a number, null, or a top-level array each give an error instead of an empty
  // path.
  for (const char* settings : {R"({"other":1})", R"({"path":3})", R"({"path":null})", "[]"}) {
    SCOPED_TRACE(settings);
    EXPECT_FALSE(extract_workflow_path(settings).has_value());
  }
}

}  // namespace
}  // namespace zanvil::alerts::workflow_settings
