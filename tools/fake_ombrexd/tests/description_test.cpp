/*
 * Tests reading a Description: the built-in demo, the project ids and defaults filled into a
 * project's objects, refusal of clashes, dangling references and out-of-range values with messages
 * that say what and where, and loading from a file with relative descriptor paths resolved against
 * that file's directory.
 */
#include "tools/fake_ombrexd/src/description.hpp"

#include <string>
#include <vector>

#include "testsupport/src/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::fake_ombrexd {
namespace {

using ::testing::HasSubstr;

// Parses to JSON first, so a syntax error in a case fails apart from a refusal by
// Description::read.
json::ReadResult<Description> read(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed) << text;
  return Description::read(*parsed);
}

TEST(Description, TheBuiltInDemoReads) {
  const Description demo = Description::demo();
  ASSERT_NE(demo.find_project("demo", "backend"), nullptr);
  EXPECT_EQ(demo.find_project("demo", "backend")->watchers.size(), 1u);
  // The demo includes a deleted universe, archive, alongside demo.
  EXPECT_TRUE(demo.find_universe("archive")->deleted);
  EXPECT_EQ(demo.users.size(), 2u);
  EXPECT_EQ(demo.data.bursts.size(), 1u);
}

TEST(Description, ProjectObjectsGetTheProjectAndItsDefaults) {
  const auto description = read(R"({"universes":[{"id":3,"name":"u","projects":[
      {"pid":9,"name":"p","owner":4,
       "tokens":[{"id":"t1"}],
       "api_tokens":[{"id":"a1","capabilities":"query","metadata":{"k":1}}],
       "watchers":[{"name":"w","event_type":"e","action":"a","action_type":"t",
                    "settings":{"path":"/bin/true"}}],
       "deduplication":[{"name":"d","id":2,"enabled":1,"rules":"[]","priority":-1}],
       "deduplication_settings":{"v":1}}]}]})");
  ASSERT_TRUE(description) << description.error().message();
  const ProjectDescription& project = description->universes[0].projects[0];
  // The token takes pid 9 and owner 4 from its project.
  EXPECT_EQ(project.tokens[0], (client::mog::Token{"t1", 9, 4, 0, false}));
  // metadata and settings objects are kept as compact JSON text.
  EXPECT_EQ(project.api_tokens[0].metadata, R"({"k":1})");
  EXPECT_EQ(project.watchers[0].project, 9u);
  EXPECT_EQ(project.watchers[0].settings, R"({"path":"/bin/true"})");
  // Deduplication entries take the project's owner 4.
  EXPECT_EQ(project.deduplication[0].owner, 4u);
  EXPECT_EQ(project.deduplication_settings,
            (client::mog::ProjectDeduplicationSettings{9, R"({"v":1})"}));
  // Users see their own universe as admins unless told otherwise; data and faults default.
  EXPECT_TRUE(description->users.empty());
  // With no data section, the rate defaults to 2.
  EXPECT_EQ(description->data.rate, 2.0);
  EXPECT_EQ(description->faults, FaultSettings{});
}

TEST(Description, RefusesClashesAndDanglingReferences) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string universe = R"({"id":1,"name":"u","projects":[{"pid":1,"name":"p"}]})";
  // Each case puts one fault into an otherwise valid description: a repeated universe name or
  // project id, a user naming an unknown universe or project, a token shared by two users, an
  // unknown data project, a bad mog_failures key, a negative rate, memory_min above memory_max, a
  // failure_rate above 1, or a deleted flag of 2.
  const std::vector<Case> cases = {
      {R"({"universes":[)" + universe + "," + universe + "]}", "duplicate universe name u"},
      {R"({"universes":[{"id":1,"name":"u","projects":[{"pid":1,"name":"p"},{"pid":1,"name":"q"}]}]})",
       "duplicate project id 1"},
      {R"({"universes":[)" + universe +
           R"(],"users":[{"id":1,"name":"a","universe":"x","tokens":[]}]})",
       "unknown universe x at users[0].universe"},
      {R"({"universes":[)" + universe +
           R"(],"users":[{"id":1,"name":"a","universe":"u","tokens":[],"access":{"u":{"z":"r"}}}]})",
       "unknown project u/z"},
      {R"({"universes":[)" + universe +
           R"(],"users":[{"id":1,"name":"a","universe":"u","tokens":["t"]},
          {"id":2,"name":"b","universe":"u","tokens":["t"]}]})",
       "duplicate user token t at users[1]"},
      {R"({"universes":[)" + universe + R"(],"data":{"projects":["u/nope"]}})",
       "unknown project u/nope"},
      {R"({"universes":[)" + universe +
           R"(],"mog_failures":{"configuration/nope":{"code":1,"text":""}}})",
       "unknown configuration-object type"},
      {R"({"universes":[)" + universe + R"(],"data":{"rate":-1}})", "at least 0"},
      {R"({"universes":[)" + universe + R"(],"data":{"memory_min":5,"memory_max":4}})",
       "memory_min"},
      {R"({"universes":[)" + universe + R"(],"faults":{"failure_rate":2}})",
       "a fraction from 0 to 1"},
      {R"({"universes":[{"id":1,"name":"u","projects":[{"pid":1,"name":"p","tokens":[{"id":"t","deleted":2}]}]}]})",
       "zero or one"},
  };
  for (const Case& c : cases) {
    const auto description = read(c.text);
    // ASSERT stops at the first text that reads, printing it.
    ASSERT_FALSE(description) << c.text;
    EXPECT_THAT(description.error().message(), HasSubstr(c.message)) << c.text;
  }
}

TEST(Description, LoadsRelativeDescriptorPathsFromItsOwnDirectory) {
  const zv::testing::TempDir dir;
  // The description sits in conf/, so alerts.json resolves to conf/alerts.json, while the absolute
  // /abs/o.json is kept as it is.
  const auto path = dir.write("conf/fake.json", R"({"universes":[],"services":[
      {"name":"alerts","descriptor":"alerts.json"},{"name":"other","descriptor":"/abs/o.json"}]})");
  const auto description = Description::load(path);
  ASSERT_TRUE(description) << description.error().debug();
  EXPECT_EQ(description->services[0].descriptor, dir.path() / "conf/alerts.json");
  EXPECT_EQ(description->services[1].descriptor, "/abs/o.json");
  // A missing file is refused with a message naming the path.
  const auto missing = Description::load(dir / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), HasSubstr("none.json"));
}

}  // namespace
}  // namespace zv::fake_ombrexd
