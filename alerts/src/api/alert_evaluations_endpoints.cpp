/*
 * Serves the evaluation history. list_blocking reads the window and paging parameters, asks the
 * store's history for the caller's rows, and cuts them into a keyset page keyed on
 * (evaluation_start, id). get_blocking fetches one row by uuid. Both wrap store rows in
 * AlertEvaluationResp, whose JSON is the row's columns through record_json.
 */
#include "alerts/src/api/alert_evaluations_endpoints.hpp"

#include <utility>
#include <vector>

#include "alerts/src/api/paging.hpp"
#include "alerts/src/api/record_json.hpp"

namespace zanvil::alerts::api::alert_evaluations_endpoints {

namespace httpd = zv::service::httpd;

std::expected<ListQparams, httpd::Rejection> ListQparams::from_request(
    httpd::RequestContext& context) {
  // The shared history reader is told that this route's window parameters are named
  // evaluation_start and evaluation_end; its rejection returns at once through ZV_TRY.
  return ListQparams{
      ZV_TRY(HistoryListQparams::from_request(context, "evaluation_start", "evaluation_end"))};
}

nlohmann::ordered_json to_json(const AlertEvaluationResp& evaluation) {
  return record_json(evaluation.row);
}

zv::Result<httpd::ListResponse<AlertEvaluationResp>> list_blocking(
    const store::Store& store, const ListQparams& params,
    const zv::service::SessionProjectRequest& request) {
  // A window that cannot be parsed ends the request with its error before the store is queried.
  const HistoryWindow window =
      ZV_TRY(parse_history_window(params, "evaluation_start", "evaluation_end", {0.0, 0}));
  auto rows = ZV_TRY(store.history()->list_evaluations(
      request.scope, history_page_query(window, params.alert_id)));
  std::vector<AlertEvaluationResp> evaluations;
  evaluations.reserve(rows.size());
  for (auto& row : rows) {
    evaluations.push_back({std::move(row)});
  }
  // The page key is the same pair the history orders by, so a token built from the last evaluation
  // shown resumes right after it.
  return keyset_page(std::move(evaluations), [](const AlertEvaluationResp& evaluation) {
    return history_page_key({evaluation.row.evaluation_start, evaluation.row.id});
  });
}

zv::Result<AlertEvaluationResp> get_blocking(const store::Store& store, std::string_view uuid,
                                             const zv::service::SessionProjectRequest& request) {
  return AlertEvaluationResp{ZV_TRY(store.history()->evaluation_by_uuid(request.scope, uuid))};
}

}  // namespace zanvil::alerts::api::alert_evaluations_endpoints
