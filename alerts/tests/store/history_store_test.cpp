/*
 * Checks the read side of alert history against each backend: evaluation and notification lists
 * read page by page, single lookups by uuid, the error log, and per-bucket summaries. Evaluations
 * are recorded through the evaluation store. Notifications and their delivery rows are written
 * with raw SQL that mirrors the notification store's rows. The page helpers follow the API's page
 * tokens: each read continues after the (time, id) key of the previous page's last item. Every
 * test also places data in another project, and in a same-named project of another universe, to
 * show that each read stays within its scope.
 */
#include "alerts/src/store/history_store.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "alerts/src/store/alert_definition_store.hpp"
#include "alerts/src/store/evaluation_store.hpp"
#include "alerts/src/store/notification.hpp"
#include "alerts/src/store/target_definition_store.hpp"
#include "alerts/tests/store/store_backends.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "client/src/ombrex_scope.hpp"
#include "service/src/database/database_errors.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zanvil::alerts::store::test {
namespace {

// Outcome: what an evaluation found, as the tests write it.
struct Outcome {
  double start = 0;
  double end = 0;
  std::int64_t critical_triggers = 0;
  std::int64_t critical_groups = 0;
  std::int64_t warning_triggers = 0;
  std::int64_t warning_groups = 0;
  std::optional<std::string> error;
  std::optional<double> evaluated_at;  // the end when absent
};

// The first key of a list read oldest first (evaluations) and of one read newest first
// (notifications), as the API starts them.
constexpr double kBeforeAll = std::numeric_limits<double>::lowest();
constexpr double kAfterAll = std::numeric_limits<double>::max();

// Turns an optional message into an SQL literal for the INSERTs below: the text quoted, or NULL,
// so an absent message is stored as NULL.
std::string sql_text(const std::optional<std::string>& value) {
  return value ? fmt::format("'{}'", *value) : "NULL";
}

// Reduces a stored evaluation to the summary that alert statuses report. This lets expected
// statuses be built from rows read back through the store.
EvaluationOutcome outcome_of(const AlertEvaluation& evaluation) {
  return EvaluationOutcome{.evaluated_at = evaluation.evaluated_at,
                           .error = evaluation.error,
                           .critical_trigger_count = evaluation.critical_trigger_count,
                           .critical_group_count = evaluation.critical_group_count,
                           .warning_trigger_count = evaluation.warning_trigger_count,
                           .warning_group_count = evaluation.warning_group_count};
}

// The key a page continues after, as the API's page token carries it.
std::pair<double, std::int64_t> page_key(const AlertEvaluation& last) {
  // Evaluation pages are ordered by evaluation start, and the id breaks ties between equal starts.
  return {last.evaluation_start, last.id};
}
std::pair<double, std::int64_t> page_key(const NotificationListItem& last) {
  // Notification pages are ordered by creation time, with the id as the tiebreak.
  return {last.created_at, last.id};
}

// Every item of a list read page after page of `query.limit` items, each page continuing
// after the key of the last item of the one before, as the API's page tokens do.
template <class Read>
auto read_all_pages(HistoryPageQuery query, Read read) {
  // The item container is the value type of whatever Result the read returns, so this helper
  // serves both kinds of list.
  typename decltype(read(query))::value_type items;
  // The cap of 100 pages only turns a read that never ends into a test failure. The largest case
  // here, six items in pages of 1, needs seven reads.
  for (int pages = 0; pages < 100; ++pages) {
    const auto page = read(query).value();
    EXPECT_LE(page.size(), static_cast<std::size_t>(query.limit));
    items.insert(items.end(), page.begin(), page.end());
    // Only a short page ends the list. When the item count is a multiple of the limit, one more
    // read returns an empty page. For example, 4 items in pages of 2 are read as 2, 2, then 0.
    if (page.size() < static_cast<std::size_t>(query.limit)) {
      return items;
    }
    std::tie(query.after_time, query.after_id) = page_key(page.back());
  }
  ADD_FAILURE() << "the pages never end";
  return items;
}

template <class Item>
std::vector<std::string> uuids_of(const std::vector<Item>& items) {
  std::vector<std::string> uuids;
  for (const Item& item : items) {
    uuids.push_back(item.uuid);
  }
  return uuids;
}

// PagingCase: the uuids a list answers for one alert (none: the whole project), in order.
struct PagingCase {
  std::optional<std::string> alert_id;
  std::vector<std::string> expected;
};

// Reads each case's list to its end in pages of several sizes, so that items with equal keys
// fall on both sides of a page's end, and expects the same items in the same order each time.
template <class Read>
void expect_paged_lists(const HistoryPageQuery& window, std::span<const PagingCase> cases,
                        Read read) {
  for (const PagingCase& c : cases) {
    // A limit of 1 splits every tie between equal keys. A limit of 10 exceeds every expected list,
    // so that list comes back in a single short page.
    for (const std::int64_t limit : {1, 2, 3, 10}) {
      HistoryPageQuery query = window;
      query.limit = limit;
      query.alert_id = c.alert_id;
      EXPECT_EQ(uuids_of(read_all_pages(query, read)), c.expected)
          << "alert " << c.alert_id.value_or("(all)") << ", pages of " << limit;
    }
  }
}

class HistoryStoreSuite : public StoreSuite {
 protected:
  const HistoryStore& history() const { return *parts().history; }

  // A new alert of the project, known in messages by `name`.
  std::string alert(const std::string& name, const zv::client::OmbrexScope& scope) {
    // Creates the alert in the given scope and records its display name, so that describe() can
    // print names instead of generated ids.
    MaterializedAlertConfiguration config;
    config.name = name;
    config.enabled = true;
    config.query = "{}";
    config.query_period = 600;
    const std::string id = parts()
                               .alert_definitions
                               ->create_alert(scope.get_universe(), scope.get_project(),
                                              AlertDefinitionWrite{config, {}, 0.5})
                               .value()
                               .id;
    names_[id] = name;
    return id;
  }

  // Creates a target in the scope and records its name the same way as alert() does.
  std::string target(const std::string& name, const zv::client::OmbrexScope& scope) {
    const std::string id =
        parts()
            .target_definitions
            ->create_target(scope.get_universe(), scope.get_project(), TargetWrite{name, "w"})
            .value();
    names_[id] = name;
    return id;
  }

  // Records an evaluation of the alert through the evaluation store; its uuid.
  std::string evaluate(const std::string& alert_id, const Outcome& outcome) const {
    // The evaluation's time defaults to its end. That same time is passed as the recording time,
    // and failure counts are ignored.
    NewAlertEvaluation evaluation =
        new_evaluation(alert_id, outcome.evaluated_at.value_or(outcome.end));
    evaluation.evaluation_start = outcome.start;
    evaluation.evaluation_end = outcome.end;
    evaluation.error = outcome.error;
    evaluation.critical_trigger_count = outcome.critical_triggers;
    evaluation.critical_group_count = outcome.critical_groups;
    evaluation.warning_trigger_count = outcome.warning_triggers;
    evaluation.warning_group_count = outcome.warning_groups;
    return parts()
        .evaluations
        ->record_evaluation(evaluation, evaluation.evaluated_at, 0.5, [](std::int64_t) {})
        .value();
  }

  // A notification of the evaluation in its project, as the notification store writes one;
  // its id.
  std::int64_t notify(const std::string& uuid, const std::string& evaluation_uuid,
                      double created_at, std::string_view kind = NotificationKind::kTrigger) const {
    // INSERT ... SELECT copies the project id from the evaluation row, so the notification belongs
    // to the same project as its alert. The doubled braces produce the literal '{}' through fmt.
    execute(fmt::format(
        "INSERT INTO notifications (uuid, alert_evaluation_id, created_at, materialized_alert, "
        "state, kind, project_id) SELECT '{}', uuid, {}, '{{}}', 'pending', '{}', project_id "
        "FROM alert_evaluations WHERE uuid = '{}'",
        uuid, created_at, kind, evaluation_uuid));
    // The generated id is read back as a real number and cast, because that is the type the read
    // helper returns.
    return static_cast<std::int64_t>(
        real(fmt::format("SELECT id FROM notifications WHERE uuid = '{}'", uuid)).value());
  }

  // Writes a delivery still being tried, as-is, with a NULL message when none is given.
  void pending(const PendingNotificationTarget& row) const {
    execute(fmt::format(
        "INSERT INTO pending_notification_targets (notification_id, target_id, "
        "permanent_error_count, transient_error_count, last_tried_at, last_error_message, "
        "scheduling_scale_factor) VALUES ({}, '{}', {}, {}, {}, {}, {})",
        row.notification_id, row.target_id, row.permanent_error_count, row.transient_error_count,
        row.last_tried_at, sql_text(row.last_error_message), row.scheduling_scale_factor));
  }

  // Writes a finished delivery; a NULL error message means it succeeded.
  void completed(const CompletedNotificationTarget& row) const {
    execute(fmt::format(
        "INSERT INTO completed_notification_targets (notification_id, target_id, completed_at, "
        "error_message) VALUES ({}, '{}', {}, {})",
        row.notification_id, row.target_id, row.completed_at, sql_text(row.error_message)));
  }

  // Reads an evaluation back through the history store, always in the test's own scope.
  AlertEvaluation stored(const std::string& uuid) const {
    return history().evaluation_by_uuid(scope_, uuid).value();
  }

  // The entries as "alert target time final|transient message", ids shown by name.
  std::vector<std::string> describe(const std::vector<ErrorLogEntry>& entries) const {
    std::vector<std::string> lines;
    for (const ErrorLogEntry& entry : entries) {
      lines.push_back(fmt::format("{} {} {} {} {}", name_of(entry.alert_id),
                                  name_of(entry.target_id), entry.timestamp,
                                  entry.transient ? "transient" : "final", entry.message));
    }
    return lines;
  }

  // The test's own scope. Every read below names it unless it reads from another scope on purpose.
  const zv::client::OmbrexScope scope_{"u", "p"};
  // Other projects: another project of the universe, and one of the same name in another.
  const zv::client::OmbrexScope other_project_{"u", "q"};
  const zv::client::OmbrexScope other_universe_{"v", "p"};

 private:
  // A missing id prints as "-", which is how evaluation errors show their absent target. An id
  // with no recorded name prints as itself.
  std::string name_of(const std::optional<std::string>& id) const {
    if (!id) {
      return "-";
    }
    const auto found = names_.find(*id);
    return found == names_.end() ? *id : found->second;
  }

  std::map<std::string, std::string> names_;
};

TEST_P(HistoryStoreSuite, EvaluationPagesRunInStartThenIdOrderToTheEndSplittingEqualStarts) {
  const std::string a = alert("a", scope_);
  const std::string b = alert("b", scope_);
  const std::string foreign = alert("foreign", other_project_);
  // All evaluations here are listed in the window 100 to 500. An evaluation is listed when it
  // overlaps that window: its start is before the window's end and its end is after the window's
  // start.
  const std::string a1 = evaluate(a, {.start = 100, .end = 200});
  const std::string b1 = evaluate(b, {.start = 100, .end = 200});
  const std::string a2 = evaluate(a, {.start = 100, .end = 150.5});
  evaluate(a, {.start = 50, .end = 100});  // ends where the window starts: outside
  const std::string b2 = evaluate(b, {.start = 300, .end = 400});
  const std::string a3 = evaluate(a, {.start = 100, .end = 300});
  evaluate(foreign, {.start = 100, .end = 200});
  evaluate(a, {.start = 500, .end = 600});  // starts where the window ends: outside
  // This one starts before the window and ends inside it, so it is listed. Its start of 99.75 puts
  // it ahead of the four evaluations that start at 100.
  const std::string a4 = evaluate(a, {.start = 99.75, .end = 100.25});

  // Evaluations with equal starts follow their ids, which here is recording order: a1, b1, a2, a3.
  // The foreign alert's evaluations belong to another project, so even naming that alert lists
  // nothing.
  const PagingCase cases[] = {
      {std::nullopt, {a4, a1, b1, a2, a3, b2}},
      {a, {a4, a1, a2, a3}},
      {b, {b1, b2}},
      {foreign, {}},
  };
  expect_paged_lists(
      {.start = 100, .end = 500, .after_time = kBeforeAll}, cases,
      [&](const HistoryPageQuery& page) { return history().list_evaluations(scope_, page); });
}

TEST_P(HistoryStoreSuite, NotificationPagesRunNewestFirstToTheEndSplittingEqualTimes) {
  const std::string a = alert("a", scope_);
  const std::string b = alert("b", scope_);
  const std::string foreign = alert("foreign", other_project_);
  // Seven critical triggers are recorded here. The list item checked further down must carry this
  // count over from the evaluation.
  const std::string a_evaluation = evaluate(a, {.start = 0, .end = 10, .critical_triggers = 7});
  const std::string a_recovery = evaluate(a, {.start = 10, .end = 20});
  const std::string b_evaluation = evaluate(b, {.start = 0, .end = 10});
  notify("n1", a_evaluation, 100);
  notify("n2", b_evaluation, 200);
  notify("n3", a_recovery, 200, NotificationKind::kRecovery);
  notify("n4", a_evaluation, 200);
  notify("before", b_evaluation, 99.5);
  notify("at-end", a_evaluation, 300);  // the window's end is exclusive
  notify("n7", a_evaluation, 100);
  notify("foreign", evaluate(foreign, {.start = 0, .end = 10}), 150);

  // The window runs from 100 up to, but not including, 300. "before" at 99.5 and "at-end" at 300
  // fall outside it. Ties are read newest id first: n4, n3, n2 at time 200, then n7, n1 at time
  // 100.
  const PagingCase cases[] = {
      {std::nullopt, {"n4", "n3", "n2", "n7", "n1"}},
      {a, {"n4", "n3", "n7", "n1"}},
      {b, {"n2"}},
      {foreign, {}},
  };
  expect_paged_lists(
      {.start = 100, .end = 300, .after_time = kAfterAll}, cases,
      [&](const HistoryPageQuery& page) { return history().list_notifications(scope_, page); });

  // The first page of two for alert a holds its two newest notifications. Its recovery
  // notification is included, because it hangs off one of that alert's evaluations.
  const auto newest =
      history()
          .list_notifications(
              scope_,
              {.start = 100, .end = 300, .after_time = kAfterAll, .limit = 2, .alert_id = a})
          .value();
  ASSERT_EQ(newest.size(), 2u);
  // Besides the notification's own fields, the list item carries the alert id and the trigger and
  // group counts of its evaluation.
  EXPECT_EQ(newest[0], (NotificationListItem{.id = newest[0].id,
                                             .uuid = "n4",
                                             .alert_id = a,
                                             .alert_evaluation_id = a_evaluation,
                                             .state = "pending",
                                             .created_at = 200,
                                             .warning_trigger_count = 0,
                                             .critical_trigger_count = 7,
                                             .warning_group_count = 0,
                                             .critical_group_count = 0,
                                             .kind = "trigger"}));
  EXPECT_EQ(newest[1].kind, "recovery");
  EXPECT_EQ(newest[1].alert_evaluation_id, a_recovery);
  EXPECT_GT(newest[0].id, newest[1].id);
}

TEST_P(HistoryStoreSuite, AnEvaluationIsFoundByUuidWholeOnlyInItsProject) {
  const std::string a = alert("a", scope_);
  // The recording time passed below differs from the evaluation's own time. The stored
  // evaluated_at must be the evaluation's own time.
  NewAlertEvaluation written = new_evaluation(a, 1734567890.125);
  written.evaluation_start = 1734564290.5;
  written.query = R"({"filter":[]})";
  written.example_groups = R"([{"group":"x"}])";
  written.error = "query server said no";
  const std::string uuid =
      parts().evaluations->record_evaluation(written, 1734567891, 0.5, [](std::int64_t) {}).value();

  const AlertEvaluation found = stored(uuid);
  EXPECT_GT(found.id, 0);
  const AlertEvaluation expected{.id = found.id,
                                 .uuid = uuid,
                                 .alert_id = a,
                                 .evaluated_at = written.evaluated_at,
                                 .evaluation_start = written.evaluation_start,
                                 .evaluation_end = written.evaluation_end,
                                 .query = written.query,
                                 .example_groups = written.example_groups,
                                 .error = written.error,
                                 .warning_trigger_count = written.warning_trigger_count,
                                 .critical_trigger_count = written.critical_trigger_count,
                                 .warning_group_count = written.warning_group_count,
                                 .critical_group_count = written.critical_group_count};
  EXPECT_EQ(found, expected);

  // The uuid is found only in the project that owns it. A project with the same name in another
  // universe gets the same not-found result as a uuid that does not exist.
  for (const auto& scope : {other_project_, other_universe_}) {
    const auto hidden = history().evaluation_by_uuid(scope, uuid);
    ASSERT_FALSE(hidden.has_value());
    EXPECT_NE(hidden.error().find<zv::service::RecordNotFound>(), nullptr)
        << hidden.error().debug();
  }
  const auto missing = history().evaluation_by_uuid(scope_, "no-such-evaluation");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find<zv::service::RecordNotFound>(), nullptr)
      << missing.error().debug();
}

TEST_P(HistoryStoreSuite, ANotificationIsFoundByUuidWithItsDeliveriesInTargetOrder) {
  const std::string a = alert("a", scope_);
  const std::string evaluation = evaluate(a, {.start = 0, .end = 10, .warning_groups = 3});
  std::vector<std::string> targets = {target("t1", scope_), target("t2", scope_),
                                      target("t3", scope_), target("t4", scope_)};
  // A second notification of the same evaluation. Its delivery row below must not appear among n's
  // deliveries.
  const std::int64_t id = notify("n", evaluation, 12.5);
  const std::int64_t other = notify("other", evaluation, 13);
  // Written out of target order: the rows come back in it.
  const std::vector<PendingNotificationTarget> pending_rows = {
      {id, targets[3], 1, 2, 11.5, "timed out", 0.25},
      {id, targets[1], 0, 0, 0, std::nullopt, 1},
  };
  const std::vector<CompletedNotificationTarget> completed_rows = {
      {id, targets[2], 14.25, "refused"},
      {id, targets[0], 13.5, std::nullopt},
  };
  for (const auto& row : pending_rows) {
    pending(row);
  }
  for (const auto& row : completed_rows) {
    completed(row);
  }
  completed({other, targets[0], 20, std::nullopt});

  const NotificationWithDeliveries found = history().notification_by_uuid(scope_, "n").value();
  EXPECT_EQ(found.notification.id, id);
  EXPECT_EQ(found.notification.alert_id, a);
  EXPECT_EQ(found.notification.alert_evaluation_id, evaluation);
  EXPECT_EQ(found.notification.created_at, 12.5);
  EXPECT_EQ(found.notification.warning_group_count, 3);
  const auto by_target = [](const auto& left, const auto& right) {
    return left.target_id < right.target_id;
  };
  // Target ids are generated, so the expected target order is found by sorting the ids rather than
  // written out.
  auto expected_pending = pending_rows;
  std::ranges::sort(expected_pending, by_target);
  auto expected_completed = completed_rows;
  std::ranges::sort(expected_completed, by_target);
  EXPECT_EQ(found.pending_notification_targets, expected_pending);
  EXPECT_EQ(found.completed_notification_targets, expected_completed);

  for (const auto& scope : {other_project_, other_universe_}) {
    // Outside the owning project, a lookup of "n" fails just as a lookup of a missing uuid does.
    expect_not_found(history().notification_by_uuid(scope, "n"), "notification");
  }
  expect_not_found(history().notification_by_uuid(scope_, "no-such-notification"), "notification");
}

// Three sources, each newest first and limited on its own; the end is exclusive for
// evaluations and inclusive for deliveries; the target narrows deliveries only.
TEST_P(HistoryStoreSuite, TheErrorLogReadsEachSourceNewestFirstWithinItsLimitAndBounds) {
  const std::string a = alert("A", scope_);
  const std::string b = alert("B", scope_);
  const std::string t1 = target("T1", scope_);
  const std::string t2 = target("T2", scope_);
  const std::string t3 = target("T3", scope_);
  // These evaluations are all given only an end. The error log shows that end, which is also their
  // evaluation time, as the entry's timestamp.
  const std::string a_evaluation = evaluate(a, {.end = 10, .error = "a10"});
  evaluate(a, {.end = 15});  // no error
  evaluate(a, {.end = 20, .error = "a20"});
  evaluate(b, {.end = 25, .error = "b25"});
  evaluate(a, {.end = 40, .error = "a40"});
  const std::string b_evaluation = evaluate(b, {.end = 26});
  const std::int64_t n1 = notify("n1", a_evaluation, 30);
  const std::int64_t n2 = notify("n2", a_evaluation, 31);
  const std::int64_t nb = notify("nb", b_evaluation, 32);
  completed({n1, t1, 40, "t1 refused"});
  completed({n1, t2, 60, "t2 gone"});
  // A completed delivery with no error message is a success and never appears in the log. A
  // pending delivery with no message, like nb to T3, does not appear either.
  completed({n2, t1, 50, std::nullopt});  // delivered
  completed({nb, t1, 45, "b t1 refused"});
  pending({n2, t3, 0, 1, 35, "t3 timed out", 1});
  pending({n2, t2, 0, 2, 45, "t2 timed out", 1});
  pending({nb, t3, 0, 0, 0, std::nullopt, 1});  // never tried

  // Another project's errors, at the same times, are never listed.
  const std::string foreign = alert("F", other_project_);
  const std::string foreign_target = target("FT", other_project_);
  const std::string foreign_evaluation = evaluate(foreign, {.end = 40, .error = "f40"});
  completed({notify("nf", foreign_evaluation, 30), foreign_target, 40, "f refused"});

  struct Case {
    const char* what;
    ErrorLogFilter filter;
    std::vector<std::string> expected;
  };
  // Entries come grouped by source: evaluation errors first, then final delivery errors, then
  // transient ones. Each group is ordered newest first. Completed deliveries are timed by
  // completed_at, and pending ones by last_tried_at.
  const Case cases[] = {
      {"final errors only",
       {.limit = 10},
       {"A - 40 final a40", "B - 25 final b25", "A - 20 final a20", "A - 10 final a10",
        "A T2 60 final t2 gone", "B T1 45 final b t1 refused", "A T1 40 final t1 refused"}},
      {"with the transient ones",
       {.limit = 10, .include_transient = true},
       {"A - 40 final a40", "B - 25 final b25", "A - 20 final a20", "A - 10 final a10",
        "A T2 60 final t2 gone", "B T1 45 final b t1 refused", "A T1 40 final t1 refused",
        "A T2 45 transient t2 timed out", "A T3 35 transient t3 timed out"}},
      {"each source limited on its own",
       {.limit = 1, .include_transient = true},
       {"A - 40 final a40", "A T2 60 final t2 gone", "A T2 45 transient t2 timed out"}},
      {"end exclusive for evaluations, inclusive for deliveries",
       {.end_time = 40, .limit = 10, .include_transient = true},
       {"B - 25 final b25", "A - 20 final a20", "A - 10 final a10", "A T1 40 final t1 refused",
        "A T3 35 transient t3 timed out"}},
      {"start inclusive",
       {.start_time = 25, .end_time = 45, .limit = 10},
       {"A - 40 final a40", "B - 25 final b25", "B T1 45 final b t1 refused",
        "A T1 40 final t1 refused"}},
      {"one alert",
       {.alert_id = b, .limit = 10, .include_transient = true},
       {"B - 25 final b25", "B T1 45 final b t1 refused"}},
      {"one target narrows deliveries only",
       {.target_id = t2, .limit = 2, .include_transient = true},
       {"A - 40 final a40", "B - 25 final b25", "A T2 60 final t2 gone",
        "A T2 45 transient t2 timed out"}},
      {"nothing asked for", {.limit = 0, .include_transient = true}, {}},
  };
  // The alert filter also covers deliveries, through the alert of each delivery's notification.
  // The target filter leaves evaluation errors untouched.
  for (const Case& c : cases) {
    EXPECT_EQ(describe(history().error_log(scope_, c.filter).value()), c.expected) << c.what;
  }
  // The other universe has a project that is also named "p", yet it lists none of this project's
  // errors. The other project lists only its own.
  EXPECT_EQ(describe(history().error_log(other_universe_, {.limit = 10}).value()),
            std::vector<std::string>{});
  EXPECT_EQ(describe(history().error_log(other_project_, {.limit = 10}).value()),
            (std::vector<std::string>{"F - 40 final f40", "F FT 40 final f refused"}));
}

class BucketSuite : public HistoryStoreSuite {
 protected:
  // Alert `a` of the scope's project with an evaluation ending in each bucket but the third;
  // `winners_` holds the one each bucket should answer.
  void SetUp() override {
    // When the base SetUp skips the test, for example because a backend is unavailable, no data is
    // written.
    HistoryStoreSuite::SetUp();
    if (IsSkipped()) {
      return;
    }
    a_ = alert("a", scope_);
    other_ = alert("other", scope_);
    // Each evaluation's time is its end, and each evaluation falls in the bucket whose half-open
    // range holds that time.
    evaluate(a_, {.end = 99.5, .critical_triggers = 9});  // before the first bucket
    // Critical triggers rank first, then critical groups.
    evaluate(a_, {.end = 120, .critical_groups = 9, .warning_triggers = 9, .warning_groups = 9});
    // In the first bucket, 150 and 160 tie on one critical trigger each. 160 wins with two
    // critical groups. Both beat 120, even though 120 has nine critical groups.
    evaluate(a_, {.end = 150, .critical_triggers = 1});
    const std::string first =
        evaluate(a_, {.end = 160, .critical_triggers = 1, .critical_groups = 2});
    other_evaluation_ = evaluate(other_, {.end = 170, .critical_triggers = 50});
    // The second bucket starts at 200: warning triggers rank before warning groups.
    const std::string second = evaluate(a_, {.end = 200, .warning_triggers = 2});
    evaluate(a_, {.end = 210, .warning_triggers = 1});
    evaluate(a_, {.end = 250, .warning_groups = 5});
    // Critical groups rank before warning triggers.
    evaluate(a_, {.end = 420, .warning_triggers = 7, .warning_groups = 7});
    // In the fourth bucket, recorded after 420: one critical group beats seven warning triggers.
    const std::string fourth = evaluate(a_, {.end = 410, .critical_groups = 1});
    evaluate(a_, {.end = 500, .critical_triggers = 9});  // the last bucket's end is exclusive
    winners_ = {stored(first), stored(second), std::nullopt, stored(fourth)};
  }

  // Four adjacent half-open buckets running from 100 to 500. The third one gets no evaluation.
  const std::vector<TimeBucket> buckets_ = {{100, 200}, {200, 300}, {300, 400}, {400, 500}};
  std::string a_;
  std::vector<std::optional<AlertEvaluation>> winners_;
  // Another alert of the project, with one evaluation, in the first bucket.
  std::string other_;
  std::string other_evaluation_;
};

TEST_P(BucketSuite, EachBucketAnswersItsMostSevereEvaluationOrNone) {
  // The result has one entry per requested bucket, in request order, with nullopt where a bucket
  // has no evaluation. other_'s 170 evaluation, with fifty critical triggers, does not affect
  // alert a.
  EXPECT_EQ(history().most_important_evaluation_per_bucket(scope_, a_, buckets_).value(), winners_);
  // A narrower range: only the buckets asked for.
  const std::vector<TimeBucket> middle = {{200, 300}, {300, 400}};
  EXPECT_EQ(history().most_important_evaluation_per_bucket(scope_, a_, middle).value(),
            (std::vector<std::optional<AlertEvaluation>>{winners_[1], std::nullopt}));
  EXPECT_TRUE(history().most_important_evaluation_per_bucket(scope_, a_, {}).value().empty());

  // An unknown alert, or the alert read from another scope, gives one empty entry per bucket
  // rather than an error.
  const std::vector<std::optional<AlertEvaluation>> none(buckets_.size());
  EXPECT_EQ(
      history().most_important_evaluation_per_bucket(scope_, "no-such-alert", buckets_).value(),
      none);
  for (const auto& scope : {other_project_, other_universe_}) {
    EXPECT_EQ(history().most_important_evaluation_per_bucket(scope, a_, buckets_).value(), none);
  }
}

TEST_P(BucketSuite, StatusesHoldTheLatestEvaluationAndEachBucketsWinnerPageByPage) {
  // Recorded last, ended earlier: the latest is the one with the largest id.
  const std::string latest = evaluate(a_, {.end = 50, .error = "late"});
  const std::string never_evaluated = alert("never evaluated", scope_);
  // These alerts with evaluations in other scopes must not appear among this project's statuses.
  for (const auto& scope : {other_project_, other_universe_}) {
    evaluate(alert("foreign", scope), {.end = 150, .critical_triggers = 1});
  }
  const std::vector<std::optional<EvaluationOutcome>> no_winners(buckets_.size());
  std::vector<std::optional<EvaluationOutcome>> a_winners;
  for (const auto& winner : winners_) {
    a_winners.push_back(winner ? std::optional(outcome_of(*winner)) : std::nullopt);
  }
  std::vector<AlertStatus> expected = {
      {a_, "a", true, 0, false, outcome_of(stored(latest)), a_winners},
      {other_, "other", true, 0, false, outcome_of(stored(other_evaluation_)), no_winners},
      {never_evaluated, "never evaluated", true, 0, false, std::nullopt, no_winners},
  };
  // other_'s only evaluation, at 170, is the winner of its first bucket.
  expected[1].buckets[0] = outcome_of(stored(other_evaluation_));
  // Statuses are paged in id order, and `after` holds the last id seen. With three alerts and
  // pages of two, the pages hold 2 and then 1.
  std::ranges::sort(expected, {}, &AlertStatus::id);

  std::vector<AlertStatus> listed;
  std::string after;
  for (int pages = 0; pages < 10; ++pages) {
    // An empty `after` starts at the first alert.
    const auto page = history().alert_statuses(scope_, after, 2, buckets_).value();
    EXPECT_LE(page.size(), 2u);
    listed.insert(listed.end(), page.begin(), page.end());
    if (page.size() < 2) {
      break;
    }
    after = page.back().id;
  }
  ASSERT_EQ(listed.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(listed[k].id, expected[k].id) << expected[k].name;
    EXPECT_EQ(listed[k].name, expected[k].name);
    EXPECT_EQ(listed[k].latest_evaluation, expected[k].latest_evaluation) << expected[k].name;
    EXPECT_EQ(listed[k].buckets, expected[k].buckets) << expected[k].name;
    EXPECT_EQ(listed[k], expected[k]) << expected[k].name;
  }

  // When no buckets are asked for, every status still comes back, each with an empty bucket list.
  const std::vector<AlertStatus> without_buckets =
      history().alert_statuses(scope_, "", 10, {}).value();
  EXPECT_EQ(without_buckets.size(), expected.size());
  for (const AlertStatus& status : without_buckets) {
    EXPECT_TRUE(status.buckets.empty()) << status.name;
  }
  // Nothing comes after the largest id.
  EXPECT_TRUE(history().alert_statuses(scope_, expected.back().id, 10, buckets_).value().empty());
  // A project with no alerts yields an empty page.
  EXPECT_TRUE(history()
                  .alert_statuses(zv::client::OmbrexScope("u", "new"), "", 10, buckets_)
                  .value()
                  .empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, HistoryStoreSuite,
                         ::testing::Values(StoreBackend::Sqlite, StoreBackend::PostgreSql),
                         backend_name);
// The bucket tests run on both backends, just as the history tests do.
INSTANTIATE_TEST_SUITE_P(Stores, BucketSuite,
                         ::testing::Values(StoreBackend::Sqlite, StoreBackend::PostgreSql),
                         backend_name);

}  // namespace
}  // namespace zanvil::alerts::store::test
