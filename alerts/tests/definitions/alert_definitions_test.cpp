/*
 * Tests create, check_new, check_configuration, update and the two materialize reads of alert
 * definitions against a test SQLite store. The fixture makes universe acme with projects backend
 * and frontend, two targets in backend and one in frontend. Each test starts from a configuration
 * that passes every rule, changes it, and compares what the functions return with rows read
 * straight from the tables. The tests cover the order in which rules are reported, that a refusal
 * leaves no alert behind, and which evaluation state an update keeps. They also cover when a
 * replacement ends firing, and that scoped reads and updates treat another project's alert as
 * missing.
 */
#include "alerts/src/definitions/alert_definitions.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/store/alert.hpp"
#include "alerts/src/store/sqlite/record_operations.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "client/src/ombrex_scope.hpp"
#include "crdb/src/request/request.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

namespace zanvil::alerts::alert_definitions {
namespace {

using store::test::count_rows;
using zv::client::OmbrexScope;

// group is a list here; bad_query in ValidationReportsTheFirstBrokenRuleInOrder makes it a plain
// string so that the request parser refuses it.
constexpr std::string_view kQuery = R"({"group":["fingerprint"]})";

// Passes every rule: both periods are at least 60, the query parses, and the two triggers use
// different operators. targets defaults to empty because fixture target ids exist only once the
// fixture has run. The fractional mute_until checks that doubles survive a round trip.
MaterializedAlertConfiguration valid_configuration(std::vector<std::string> targets = {}) {
  return MaterializedAlertConfiguration{
      .name = "crash spike",
      .enabled = true,
      .query = std::string(kQuery),
      .query_period = 3600,
      .min_notification_interval = 600,
      .mute_until = 1700000000.5,
      .triggers = {Trigger{{"fingerprint", 0}, ComparisonOperator::Ge, 10, 20},
                   Trigger{{"memory.used", 3}, ComparisonOperator::Le, 0.5, 0.25}},
      .targets = std::move(targets)};
}

// Reads the raw row, not the materialized alert, so tests can see columns that MaterializedAlert
// does not carry, such as last_evaluated, scheduling_scale_factor and firing.
store::Alert stored_alert(SQLite::Database& conn, const std::string& id) {
  SQLite::Statement query(conn, store::select_sql<store::Alert>() + " WHERE id = ?");
  query.bind(1, id);
  EXPECT_TRUE(query.executeStep()) << id;
  return store::sqlite::read_row<store::Alert>(query);
}

// The query has no ORDER BY, so callers only count the ids, look them up, or take any one of them.
std::vector<std::string> trigger_ids(SQLite::Database& conn, const std::string& alert_id) {
  SQLite::Statement query(conn, "SELECT id FROM alert_triggers WHERE alert_id = ?");
  query.bind(1, alert_id);
  std::vector<std::string> ids;
  while (query.executeStep()) {
    ids.push_back(query.getColumn(0).getString());
  }
  return ids;
}

class AlertDefinitionsTest : public ::testing::Test {
 protected:
  // Starts with 1 universe and 2 projects. foreign_target_ exists but belongs to frontend, so
  // backend alerts must not be able to use it.
  AlertDefinitionsTest() {
    project_ = store::test::add_project(*conn_, "acme", "backend");
    target_a_ = store::test::add_target(*conn_, project_);
    target_b_ = store::test::add_target(*conn_, project_);
    const std::string other_project = store::test::add_project(*conn_, "acme", "frontend");
    foreign_target_ = store::test::add_target(*conn_, other_project);
  }

  // On failure the test is marked failed, but an empty alert is returned so that the later
  // expectations still run.
  MaterializedAlert created(const MaterializedAlertConfiguration& configuration,
                            std::string_view universe = "acme",
                            std::string_view project = "backend") {
    auto alert = create(definitions(), universe, project, configuration);
    EXPECT_TRUE(alert.has_value()) << alert.error().debug();
    return alert.value_or(MaterializedAlert{});
  }

  const store::AlertDefinitionStore& definitions() const {
    return *store_.store().alert_definitions();
  }
  // The noauth read takes no scope, so it finds an alert whatever its project.
  zv::Result<MaterializedAlert> read_back(const std::string& id) const {
    return definitions().materialize_alert_noauth(id);
  }

  // store_ is declared before conn_ so that it is built first; conn_ is taken from it.
  store::test::TestStore store_;
  zv::service::PooledConnection conn_ = store_.conn();
  std::string project_, target_a_, target_b_, foreign_target_;
};

// Every rule in its order, as create applies them: those that need no database
// (check_configuration), then the targets, which the store checks against the project.
TEST_F(AlertDefinitionsTest, ValidationReportsTheFirstBrokenRuleInOrder) {
  const std::string bad_query = R"({"group":"fingerprint"})";
  // The reason is taken from the parser itself, so the test does not depend on its wording.
  const std::string parser_message = zv::crdb::Request::from_json_str(bad_query).error().message();
  // An empty message would make the reason comparison below pass without proving anything.
  ASSERT_FALSE(parser_message.empty());

  // Each case starts valid and sets only the fields it breaks. invalid_arg holds the expected arg
  // and reason. target_not_found marks refusals that need the database.
  struct Case {
    const char* what;
    double query_period = 3600;
    double min_notification_interval = 600;
    std::string query = std::string(kQuery);
    std::vector<std::string> targets;
    std::optional<std::pair<std::string, std::string>> invalid_arg;  // arg, reason
    bool target_not_found = false;
  };
  // Every comparison with NaN is false, so NaN must still be refused with the same reason as a
  // value that is too small.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Some cases break several rules at once, and only the first is expected. The order traced is
  // query_period, min_notification_interval, query, duplicate targets, then targets that do not
  // exist or belong to another project. A foreign target is refused exactly like one that does not
  // exist.
  const Case cases[] = {
      {.what = "all rules hold"},
      {.what = "exactly 60 s is enough", .query_period = 60, .min_notification_interval = 60},
      {.what = "query_period below 60 comes first",
       .query_period = 59.9,
       .min_notification_interval = 1,
       .query = "not json",
       .targets = {"x", "x"},
       .invalid_arg = {{"query_period", "Must be at least 60"}}},
      {.what = "query_period NaN",
       .query_period = nan,
       .invalid_arg = {{"query_period", "Must be at least 60"}}},
      {.what = "min_notification_interval before the query",
       .min_notification_interval = 59,
       .query = "not json",
       .invalid_arg = {{"min_notification_interval", "Must be at least 60"}}},
      {.what = "query before duplicate targets",
       .query = bad_query,
       .targets = {target_a_, target_a_},
       .invalid_arg = {{"query", parser_message}}},
      {.what = "duplicates before unknown targets",
       .targets = {"unknown", foreign_target_, "unknown"},
       .invalid_arg = {{"targets", "cannot have duplicate targets"}}},
      {.what = "a target of another project",
       .targets = {target_a_, foreign_target_},
       .target_not_found = true},
      {.what = "a target that does not exist",
       .targets = {"no-such-target"},
       .target_not_found = true},
      {.what = "targets of the project", .targets = {target_b_, target_a_}},
  };
  for (const Case& c : cases) {
    MaterializedAlertConfiguration configuration = valid_configuration(c.targets);
    configuration.query_period = c.query_period;
    configuration.min_notification_interval = c.min_notification_interval;
    configuration.query = c.query;
    // check_configuration covers only the rules that need no database, so the two target_not_found
    // cases pass it.
    EXPECT_EQ(check_configuration(configuration).has_value(), !c.invalid_arg) << c.what;
    // Checking without creating answers exactly what create answers.
    const auto checked_only = check_new(definitions(), "acme", "backend", configuration);
    // Runs after check_new on the same configuration; each valid case writes a new alert, and
    // those alerts stay in the store.
    auto checked = create(definitions(), "acme", "backend", configuration);
    EXPECT_EQ(checked_only.has_value(), checked.has_value()) << c.what;
    // When both refuse, their errors must be the same, not just both present.
    if (!checked_only && !checked) {
      EXPECT_EQ(checked_only.error().debug(), checked.error().debug()) << c.what;
    }
    if (!c.invalid_arg && !c.target_not_found) {
      EXPECT_TRUE(checked.has_value()) << c.what << ": " << checked.error().debug();
      continue;
    }
    // An ASSERT inside the loop ends the whole test at the first wrong case.
    ASSERT_FALSE(checked.has_value()) << c.what;
    if (c.invalid_arg) {
      const auto* invalid = checked.error().find<alert_errors::InvalidArgError>();
      ASSERT_NE(invalid, nullptr) << c.what << ": " << checked.error().debug();
      EXPECT_EQ(invalid->arg, c.invalid_arg->first) << c.what;
      EXPECT_EQ(invalid->reason, c.invalid_arg->second) << c.what;
      // The message is built from arg and reason, e.g. "invalid argument query_period value 'Must
      // be at least 60'".
      EXPECT_EQ(checked.error().message(), "invalid argument " + c.invalid_arg->first + " value '" +
                                               c.invalid_arg->second + "'");
    } else {
      const auto* not_found = checked.error().find<alert_errors::NotFoundError>();
      ASSERT_NE(not_found, nullptr) << c.what << ": " << checked.error().debug();
      EXPECT_EQ(checked.error().message(), "target not found") << c.what;
    }
  }
}

// A Ge trigger whose critical threshold of 1 lies below its warning threshold of 100 is still
// accepted.
TEST_F(AlertDefinitionsTest, ThresholdsAreNotComparedWithEachOther) {
  MaterializedAlertConfiguration configuration = valid_configuration();
  configuration.triggers = {Trigger{{"c", 0}, ComparisonOperator::Ge, 100, 1}};
  EXPECT_TRUE(check_configuration(configuration).has_value());
  EXPECT_TRUE(create(definitions(), "acme", "backend", configuration).has_value());
}

TEST_F(AlertDefinitionsTest, CreateStoresTheDefinitionAndReadsItBackWhole) {
  const MaterializedAlertConfiguration configuration = valid_configuration({target_b_, target_a_});
  const MaterializedAlert alert = created(configuration);

  EXPECT_EQ(alert.universe, "acme");
  EXPECT_EQ(alert.project, "backend");
  EXPECT_FALSE(alert.id.empty());
  // Targets are given as b then a and come back in that order; the triggers also keep theirs.
  EXPECT_EQ(alert.configuration, configuration) << "triggers and targets keep their order";

  const store::Alert row = stored_alert(*conn_, alert.id);
  EXPECT_EQ(row.project_id, project_);
  // A new alert starts with zero evaluation state.
  EXPECT_EQ(row.last_evaluated, 0);
  EXPECT_EQ(row.last_triggered_time, 0);
  EXPECT_EQ(row.consecutive_failures, 0);
  // The scale factor is drawn at random, so only its range of 0.25 to 0.75 is checked.
  EXPECT_GE(row.scheduling_scale_factor, 0.25);
  EXPECT_LE(row.scheduling_scale_factor, 0.75);
  EXPECT_EQ(count_rows(*conn_, "alert_triggers"), 2);
  EXPECT_EQ(count_rows(*conn_, "alert_targets"), 2);

  auto read = read_back(alert.id);
  ASSERT_TRUE(read.has_value()) << read.error().debug();
  // Reading back through the store gives exactly what create returned.
  EXPECT_EQ(*read, alert);
}

// The fixture's 1 universe and 2 projects grow by one each for globex/api: 2 universes and 3
// projects. The second create finds the rows the first one made.
TEST_F(AlertDefinitionsTest, CreateMakesTheUniverseAndProjectOnce) {
  const MaterializedAlert first = created(valid_configuration(), "globex", "api");
  const MaterializedAlert second = created(valid_configuration(), "globex", "api");
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(second.universe, "globex");
  EXPECT_EQ(second.project, "api");
  EXPECT_EQ(count_rows(*conn_, "universes"), 2);  // acme and globex
  EXPECT_EQ(count_rows(*conn_, "projects"), 3);
  EXPECT_EQ(count_rows(*conn_, "alerts"), 2);
}

TEST_F(AlertDefinitionsTest, RefusedCreateLeavesTheNewUniverseAndProjectButNoAlert) {
  MaterializedAlertConfiguration configuration = valid_configuration();
  configuration.query_period = 30;
  // The universe and project are made before query_period is checked, and they stay after the
  // refusal.
  auto refused = create(definitions(), "initech", "billing", configuration);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find<alert_errors::InvalidArgError>(), nullptr);

  EXPECT_TRUE(store::sqlite::project_id_from_names(*conn_, "initech", "billing").has_value());
  // acme plus initech.
  EXPECT_EQ(count_rows(*conn_, "universes"), 2);
  EXPECT_EQ(count_rows(*conn_, "alerts"), 0);

  // A refusal at the last rule, after the alert row could have been written, leaves nothing.
  auto unknown_target = create(definitions(), "acme", "backend", valid_configuration({"missing"}));
  ASSERT_FALSE(unknown_target.has_value());
  EXPECT_EQ(unknown_target.error().message(), "target not found");
  EXPECT_EQ(count_rows(*conn_, "alerts"), 0);
  // The triggers were not written either, so the refusal left no part of the alert.
  EXPECT_EQ(count_rows(*conn_, "alert_triggers"), 0);
}

TEST_F(AlertDefinitionsTest, CheckingANewDefinitionWritesNothingNotEvenANewProject) {
  // Counts every table a create can write, so any write by check_new shows as a change.
  const auto snapshot = [&] {
    return std::vector<std::int64_t>{count_rows(*conn_, "universes"),
                                     count_rows(*conn_, "projects"), count_rows(*conn_, "alerts"),
                                     count_rows(*conn_, "alert_triggers"),
                                     count_rows(*conn_, "alert_targets")};
  };
  const auto before = snapshot();
  // The returned result converts to true only when every rule holds.
  EXPECT_TRUE(check_new(definitions(), "acme", "backend", valid_configuration({target_a_})));
  // An unknown universe and project pass as long as no target is named.
  EXPECT_TRUE(check_new(definitions(), "initech", "billing", valid_configuration()));
  // A project without rows has no targets, as create finds once it has made the project.
  const auto unknown = check_new(definitions(), "initech", "billing", valid_configuration({"t"}));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "target not found");
  EXPECT_NE(unknown.error().find<alert_errors::NotFoundError>(), nullptr);
  MaterializedAlertConfiguration too_short = valid_configuration({"t"});
  too_short.query_period = 30;
  // A broken rule that needs no database is reported before the target lookup, even for a project
  // that does not exist.
  EXPECT_EQ(check_new(definitions(), "initech", "billing", too_short).error().message(),
            "invalid argument query_period value 'Must be at least 60'");
  EXPECT_EQ(snapshot(), before);
  // check_new did not make the project, unlike create.
  EXPECT_FALSE(store::sqlite::project_id_from_names(*conn_, "initech", "billing").has_value());
}

TEST_F(AlertDefinitionsTest, UpdateKeepsTheEvaluationStateAndRenewsFactorAndTriggers) {
  const MaterializedAlert original = created(valid_configuration({target_a_}));
  const std::vector<std::string> old_trigger_ids = trigger_ids(*conn_, original.id);
  // A factor outside the drawn range, so that a kept one would show.
  conn_->exec(
      "UPDATE alerts SET last_evaluated = 1234.5, last_triggered_time = 99, "
      "consecutive_failures = 4, scheduling_scale_factor = 9");

  // Every configured field differs from the original, so a field that was not saved would show.
  MaterializedAlertConfiguration replacement = valid_configuration({target_b_});
  replacement.name = "renamed";
  replacement.enabled = false;
  replacement.query = R"({"group":["version"]})";
  replacement.query_period = 120;
  replacement.min_notification_interval = 61;
  replacement.mute_until = 5;
  replacement.triggers = {Trigger{{"version", 1}, ComparisonOperator::Le, 3, 2},
                          Trigger{{"fingerprint", 0}, ComparisonOperator::Ge, 1, 2}};

  auto updated = update(definitions(), OmbrexScope("acme", "backend"), original.id, replacement);
  ASSERT_TRUE(updated.has_value()) << updated.error().debug();
  // Update returns the replacement under the alert's own universe, project and id.
  EXPECT_EQ(*updated, (MaterializedAlert{"acme", "backend", original.id, replacement}));

  const store::Alert row = stored_alert(*conn_, original.id);
  // last_evaluated, last_triggered_time and consecutive_failures are kept from the row.
  EXPECT_EQ(row.last_evaluated, 1234.5);
  EXPECT_EQ(row.last_triggered_time, 99);
  EXPECT_EQ(row.consecutive_failures, 4);
  // The factor set to 9 is gone and a new one was drawn inside the range.
  EXPECT_GE(row.scheduling_scale_factor, 0.25);
  EXPECT_LE(row.scheduling_scale_factor, 0.75);

  const std::vector<std::string> new_trigger_ids = trigger_ids(*conn_, original.id);
  ASSERT_EQ(new_trigger_ids.size(), 2u);
  for (const std::string& id : new_trigger_ids) {
    // The trigger rows were replaced with new ids, not edited in place.
    EXPECT_EQ(std::ranges::count(old_trigger_ids, id), 0) << id;
  }
  EXPECT_EQ(count_rows(*conn_, "alert_triggers"), 2);
  // Only target_b_ remains; the link to target_a_ was removed.
  EXPECT_EQ(count_rows(*conn_, "alert_targets"), 1);
}

TEST_F(AlertDefinitionsTest, ACreatedAlertIsNotFiring) {
  EXPECT_FALSE(stored_alert(*conn_, created(valid_configuration()).id).firing);
}

// A firing alert stays firing through a replacement that leaves what it evaluates alone, and
// stops (silently: no notification is written here) when the replacement disables it or
// changes its query, window or triggers.
TEST_F(AlertDefinitionsTest, AReplacementEndsFiringOnlyWhenItChangesWhatIsEvaluated) {
  using Change = void (*)(MaterializedAlertConfiguration&);
  // keeps_firing is true only for changes that leave enabled, query, query_period and the ordered
  // triggers alone.
  const struct {
    const char* name;
    Change change;
    bool keeps_firing;
  } cases[] = {
      {"nothing", [](MaterializedAlertConfiguration&) {}, true},
      {"name", [](MaterializedAlertConfiguration& c) { c.name = "renamed"; }, true},
      {"mute_until", [](MaterializedAlertConfiguration& c) { c.mute_until = 4e9; }, true},
      {"min_notification_interval",
       [](MaterializedAlertConfiguration& c) { c.min_notification_interval = 7200; }, true},
      {"targets", [](MaterializedAlertConfiguration& c) { c.targets.clear(); }, true},
      {"disabled", [](MaterializedAlertConfiguration& c) { c.enabled = false; }, false},
      {"query", [](MaterializedAlertConfiguration& c) { c.query = R"({"group":["version"]})"; },
       false},
      {"query_period", [](MaterializedAlertConfiguration& c) { c.query_period = 7200; }, false},
      {"a threshold",
       [](MaterializedAlertConfiguration& c) { c.triggers[0].critical_threshold = 30; }, false},
      {"a trigger less", [](MaterializedAlertConfiguration& c) { c.triggers.pop_back(); }, false},
      {"the triggers' order",
       [](MaterializedAlertConfiguration& c) { std::swap(c.triggers[0], c.triggers[1]); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh alert, so one case's reset cannot hide another's.
    const MaterializedAlert alert = created(valid_configuration({target_a_}));
    // firing is set straight in the table, because no definition call sets it.
    conn_->exec("UPDATE alerts SET firing = 1 WHERE id = '" + alert.id + "'");
    MaterializedAlertConfiguration replacement = alert.configuration;
    c.change(replacement);

    auto updated = update(definitions(), OmbrexScope("acme", "backend"), alert.id, replacement);

    ASSERT_TRUE(updated.has_value()) << updated.error().debug();
    EXPECT_EQ(stored_alert(*conn_, alert.id).firing, c.keeps_firing);
  }
  // No case wrote a notification, including those that ended firing.
  EXPECT_EQ(count_rows(*conn_, "notifications"), 0);
}

// A stored trigger that does not read cannot be compared: the replacement is still written
// (it is how such an alert is mended), and the alert starts afresh, not firing.
TEST_F(AlertDefinitionsTest, ReplacingAnAlertWhoseStoredTriggerDoesNotReadEndsFiring) {
  const MaterializedAlert alert = created(valid_configuration());
  conn_->exec("UPDATE alerts SET firing = 1");
  // 'eq' is not an operator the store recognises; AnUnrecognisedStoredOperatorFailsTheRead shows
  // the read failing on it.
  conn_->exec("UPDATE alert_triggers SET comparison_type = 'eq'");

  auto updated =
      update(definitions(), OmbrexScope("acme", "backend"), alert.id, alert.configuration);

  ASSERT_TRUE(updated.has_value()) << updated.error().debug();
  // The unchanged configuration is written and returned, yet firing is cleared because the old
  // triggers could not be compared.
  EXPECT_EQ(updated->configuration, alert.configuration);
  EXPECT_FALSE(stored_alert(*conn_, alert.id).firing);
}

TEST_F(AlertDefinitionsTest, UpdateOutsideTheAlertsProjectChangesNothing) {
  const MaterializedAlert original = created(valid_configuration({target_a_}));
  MaterializedAlertConfiguration replacement = valid_configuration();
  replacement.name = "hijacked";

  auto other_project =
      update(definitions(), OmbrexScope("acme", "frontend"), original.id, replacement);
  ASSERT_FALSE(other_project.has_value());
  // The alert exists but in backend, so a frontend scope is told it is not found.
  EXPECT_EQ(other_project.error().message(), "alert not found");
  EXPECT_NE(other_project.error().find<alert_errors::NotFoundError>(), nullptr);

  // A missing alert, or a scope whose project has no row, is answered like another project's.
  const std::pair<OmbrexScope, std::string> missing[] = {
      {OmbrexScope("acme", "backend"), "no-such-alert"},
      {OmbrexScope("acme", "nowhere"), original.id},
  };
  // A missing id and a project with no row give the same NotFoundError as another project does.
  for (const auto& [scope, id] : missing) {
    auto refused = update(definitions(), scope, id, replacement);
    ASSERT_FALSE(refused.has_value()) << scope.to_string();
    EXPECT_EQ(refused.error().message(), "alert not found");
    EXPECT_NE(refused.error().find<alert_errors::NotFoundError>(), nullptr);
  }

  // Refused at the last rule, after the checks that read: the old definition stays whole.
  auto foreign = update(definitions(), OmbrexScope("acme", "backend"), original.id,
                        valid_configuration({foreign_target_}));
  ASSERT_FALSE(foreign.has_value());
  // A target from another project is refused after the scope and the alert have been checked.
  EXPECT_EQ(foreign.error().message(), "target not found");

  auto read = read_back(original.id);
  ASSERT_TRUE(read.has_value());
  // The stored alert is unchanged: same name, same target_a_ link, same triggers.
  EXPECT_EQ(*read, original);
}

TEST_F(AlertDefinitionsTest, ScopedReadFindsOnlyAlertsOfTheScopesProject) {
  const MaterializedAlert alert = created(valid_configuration());
  // A backend project in another universe shows that the match is on universe and project
  // together, not only on the project name.
  store::test::add_project(*conn_, "globex", "backend");

  auto own = definitions().materialize_alert(OmbrexScope("acme", "backend"), alert.id);
  ASSERT_TRUE(own.has_value()) << own.error().debug();
  EXPECT_EQ(*own, alert);

  // Another project, or one without a row: answered like a missing alert.
  const OmbrexScope others[] = {OmbrexScope("acme", "frontend"), OmbrexScope("globex", "backend"),
                                OmbrexScope("acme", "nowhere")};
  for (const OmbrexScope& scope : others) {
    auto read = definitions().materialize_alert(scope, alert.id);
    ASSERT_FALSE(read.has_value()) << scope.to_string();
    EXPECT_NE(read.error().find<alert_errors::NotFoundError>(), nullptr);
    EXPECT_EQ(read.error().message(), "alert not found");
  }

  // The noauth read reports a missing id with the same message as the scoped read.
  auto missing = read_back("no-such-alert");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "alert not found");
}

TEST_F(AlertDefinitionsTest, AnUnrecognisedStoredOperatorFailsTheRead) {
  const MaterializedAlert alert = created(valid_configuration());
  // Which trigger is broken does not matter; the error must name the one that was changed.
  const std::string broken = trigger_ids(*conn_, alert.id).front();
  SQLite::Statement set(*conn_, "UPDATE alert_triggers SET comparison_type = 'eq' WHERE id = ?");
  set.bind(1, broken);
  set.exec();

  auto read = read_back(alert.id);
  ASSERT_FALSE(read.has_value());
  // The message gives the trigger's id and the stored value, so the bad row can be found.
  EXPECT_EQ(read.error().message(), "invalid format for comparison_type on AlertTrigger " + broken +
                                        " has value eq which is an unrecognized comparison "
                                        "operator");
}

}  // namespace
}  // namespace zanvil::alerts::alert_definitions
