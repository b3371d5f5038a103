#include "alerts/src/api/alert_evaluations_endpoints.hpp"

#include <utility>
#include <vector>

#include "alerts/src/api/paging.hpp"
#include "alerts/src/api/record_json.hpp"
#include "alerts/src/store/store_record.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/transaction.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zanvil::alerts::api::alert_evaluations_endpoints {
namespace {

namespace httpd = zv::service::httpd;

using zv::service::CachedStatement;
using zv::service::TransactionBehavior;

// CROSS JOIN keeps SQLite to this join order: evaluations are read in the order of an index
// (on evaluation_start, or on alert_id and evaluation_start), and the joins only check that
// each belongs to the project. Left to itself, SQLite would gather every evaluation of the
// project and sort them, for every page.
const std::string kScopedEvaluations =
    "SELECT " + store::column_list<store::AlertEvaluation>("alert_evaluations") +
    " FROM alert_evaluations CROSS JOIN alerts ON alert_evaluations.alert_id = alerts.id "
    "CROSS JOIN projects ON alerts.project_id = projects.id "
    "CROSS JOIN universes ON universes.id = projects.universe_id "
    "WHERE projects.name = ? AND universes.name = ? ";

// The keyset condition reads "start > t, or start = t and id > i" in a form whose first part
// is a range on evaluation_start, so that an index on it (with the row id it carries) serves
// both the condition and the order.
std::string list_page_sql(bool of_one_alert) {
  return kScopedEvaluations +
         "AND alert_evaluations.evaluation_end > ? AND alert_evaluations.evaluation_start < ? "
         "AND alert_evaluations.evaluation_start >= ? "
         "AND (alert_evaluations.evaluation_start > ? OR alert_evaluations.id > ?) " +
         (of_one_alert ? "AND alert_evaluations.alert_id = ? " : "") +
         "ORDER BY alert_evaluations.evaluation_start ASC, alert_evaluations.id ASC LIMIT ?";
}

const std::string kListPage = list_page_sql(false);
const std::string kListPageOfAlert = list_page_sql(true);
const std::string kByUuid = kScopedEvaluations + "AND alert_evaluations.uuid = ?";

AlertEvaluationResp read_evaluation(const SQLite::Statement& row) {
  return {store::read_row<store::AlertEvaluation>(row)};
}

}  // namespace

std::expected<ListQparams, httpd::Rejection> ListQparams::from_request(
    httpd::RequestContext& context) {
  return ListQparams{
      ZV_TRY(HistoryListQparams::from_request(context, "evaluation_start", "evaluation_end"))};
}

nlohmann::ordered_json to_json(const AlertEvaluationResp& evaluation) {
  return record_json(evaluation.row);
}

zv::Result<httpd::ListResponse<AlertEvaluationResp>> list_blocking(
    const zv::service::Database& database, const ListQparams& params,
    const zv::service::SessionProjectRequest& request) {
  const HistoryWindow window =
      ZV_TRY(parse_history_window(params, "evaluation_start", "evaluation_end", {0.0, 0}));
  auto conn = ZV_TRY(database.get_sqlite_conn());
  auto rows = ZV_TRY(zv::service::with_transaction(
      *conn, TransactionBehavior::Deferred, [&](SQLite::Database& tx) {
        return read_history_page(tx, params.alert_id ? kListPageOfAlert : kListPage, request.scope,
                                 window, params.alert_id, read_evaluation);
      }));
  return keyset_page(std::move(rows), [](const AlertEvaluationResp& evaluation) {
    return history_page_key({evaluation.row.evaluation_start, evaluation.row.id});
  });
}

zv::Result<AlertEvaluationResp> get_blocking(const zv::service::Database& database,
                                             std::string_view uuid,
                                             const zv::service::SessionProjectRequest& request) {
  auto conn = ZV_TRY(database.get_sqlite_conn());
  auto found = ZV_TRY(zv::service::catch_sqlite([&] {
    CachedStatement query(*conn, kByUuid);
    zv::service::bind_values(*query, request.scope.get_project(), request.scope.get_universe(),
                             uuid);
    return query->executeStep() ? std::optional(read_evaluation(*query)) : std::nullopt;
  }));
  if (!found) {
    return zv::fail(zv::service::RecordNotFound{});
  }
  return std::move(*found);
}

}  // namespace zanvil::alerts::api::alert_evaluations_endpoints
