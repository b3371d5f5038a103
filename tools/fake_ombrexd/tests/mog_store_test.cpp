/*
 * Tests MogStore, which holds the universes, projects, tokens and watchers of a Description and
 * runs batches of mog actions against them. run takes the actions and a scope predicate over each
 * object's MogPlace, and returns one result per action with a code and values. Gets list the
 * objects that the scope lets through. Creates and modifies check the object and change the store,
 * so a later get in the same batch sees the change. A type listed in the description's
 * mog_failures fails with the configured code and text.
 */
#include "tools/fake_ombrexd/src/mog_store.hpp"

#include <string>
#include <vector>

#include "client/src/mog/mog_objects.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::fake_ombrexd {
namespace {

using client::mog::MogAction;
using client::mog::MogActionResult;
using json::Json;
namespace mog = client::mog;

constexpr std::string_view kWatcher = "configuration/watcher_new";

// Universe u holds project p with watcher w1 and project q with token tq. The deleted universe v
// holds project r with token tr. API tokens are set to fail with code 9.
Description two_universes() {
  auto description = json::read_document(R"({"universes":[
      {"id":1,"name":"u","projects":[
        {"pid":1,"name":"p","watchers":[{"name":"w1","event_type":"e","action":"a",
          "action_type":"t","settings":"{}"}]},
        {"pid":2,"name":"q","tokens":[{"id":"tq"}]}]},
      {"id":2,"name":"v","deleted":true,"projects":[{"pid":3,"name":"r","tokens":[{"id":"tr"}]}]}],
      "mog_failures":{"configuration/api_token":{"code":9,"text":"api tokens are down"}}})",
                                         Description::read);
  EXPECT_TRUE(description) << description.error().debug();
  return std::move(*description);
}

MogScope everything() {
  return [](const MogPlace&) { return true; };
}

// into_vec consumes the result, hence the by-value parameter and the move.
std::vector<Json> values(MogActionResult result) {
  return std::move(result).into_vec();
}

TEST(MogStore, GetsListTheVisibleObjectsInTheirWireForm) {
  MogStore store(two_universes());
  // The scope hides only project q, so both universes are listed, including the deleted v, but q's
  // token is dropped.
  const auto answer = store.run({MogAction::get(std::string(mog::Universe::mog_type)),
                                 MogAction::get(std::string(mog::Token::mog_type))},
                                [](const MogPlace& place) { return place.project != "q"; });
  ASSERT_EQ(answer.actions.size(), 2u);
  ASSERT_EQ(answer.results.size(), 2u);
  std::vector<mog::Universe> universes;
  for (const Json& value : values(answer.results[0])) {
    universes.push_back(*mog::Universe::read(value));
  }
  EXPECT_THAT(universes,
              ::testing::ElementsAre(mog::Universe{1, "u", false}, mog::Universe{2, "v", true}));
  const auto tokens = values(answer.results[1]);
  ASSERT_EQ(tokens.size(), 1u);  // "tq" belongs to the invisible project q
  EXPECT_EQ(*mog::Token::read(tokens[0]), (mog::Token{"tr", 3, 1, 0, false}));
}

TEST(MogStore, CreatesAndModifiesCheckedObjectsThatLaterGetsReturn) {
  MogStore store(two_universes());
  const Json watcher = Json::parse(R"({"name":"w2","project":2,"owner":1,"event_type":"e",
      "action":"a","action_type":"t","period":0,"sum":0,"settings":"{}"})");
  // The batch creates w2 in project 2, sets w1's period to 60, and then gets the watchers. The
  // create and modify results carry the stored object, and the get lists w1 before the new w2.
  const auto answer =
      store.run({MogAction::create(std::string(kWatcher), watcher),
                 MogAction::modify(std::string(kWatcher), {{"name", "w1"}}, Json{{"period", 60u}}),
                 MogAction::get(std::string(kWatcher))},
                everything());
  ASSERT_EQ(answer.results.size(), 3u);
  EXPECT_EQ(answer.results[0].code, 0);
  EXPECT_EQ(mog::WatcherNew::read(values(answer.results[0]).at(0))->name, "w2");
  EXPECT_EQ(answer.results[1].code, 0);
  EXPECT_EQ(mog::WatcherNew::read(values(answer.results[1]).at(0))->period, 60u);
  const auto listed = values(answer.results[2]);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(mog::WatcherNew::read(listed[0])->period, 60u);
  EXPECT_EQ(mog::WatcherNew::read(listed[1])->name, "w2");
}

TEST(MogStore, FailedActionsCarryACodeAndChangeNothing) {
  MogStore store(two_universes());
  const auto only_u = [](const MogPlace& place) { return place.universe == "u"; };
  // In order, these actions are an unknown type, the configured failure, a token missing required
  // fields, a complete token in project r of universe v outside the u-only scope, a modify that
  // matches no name, a negative period, changes given as an array instead of an object, and a
  // final get.
  const auto answer = store.run(
      {MogAction::get("configuration/nope"), MogAction::get(std::string(mog::ApiToken::mog_type)),
       MogAction::create(std::string(mog::Token::mog_type), Json{{"id", "x"}}),
       MogAction::create(
           std::string(mog::Token::mog_type),
           Json::parse(R"({"id":"x","project":3,"owner":1,"expires":0,"deleted":0})")),
       MogAction::modify(std::string(kWatcher), {{"name", "none"}}, Json::object()),
       MogAction::modify(std::string(kWatcher), {{"name", "w1"}}, Json{{"period", -1}}),
       MogAction::modify(std::string(kWatcher), {{"name", "w1"}}, Json::array()),
       MogAction::get(std::string(kWatcher))},
      only_u);
  std::vector<std::int32_t> codes;
  for (const auto& result : answer.results) {
    codes.push_back(result.code);
  }
  EXPECT_THAT(codes, ::testing::ElementsAre(mog_code::kUnknownType, 9, mog_code::kInvalidObject,
                                            mog_code::kOutOfScope, mog_code::kNoMatch,
                                            mog_code::kInvalidObject, mog_code::kInvalidObject, 0));
  EXPECT_EQ(answer.results[1].text, "api tokens are down");
  // The invalid-object text carries the reader's message about the missing field.
  EXPECT_THAT(*answer.results[2].text, ::testing::HasSubstr("missing field `project`"));
  const auto watchers = values(answer.results.back());
  ASSERT_EQ(watchers.size(), 1u);
  // The refused modifies left w1's period at 0.
  EXPECT_EQ(mog::WatcherNew::read(watchers[0])->period, 0u);
}

}  // namespace
}  // namespace zv::fake_ombrexd
