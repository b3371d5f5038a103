#pragma once

#include <expected>
#include <string_view>

#include "alerts/src/api/history_list.hpp"
#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/store.hpp"
#include "service/src/auth/session_project_request.hpp"
#include "service/src/httpd/routing/list_response.hpp"
#include "service/src/httpd/routing/rejection.hpp"
#include "service/src/httpd/routing/request_context.hpp"
#include "utils/src/error.hpp"

#include <nlohmann/json.hpp>

// The evaluations routes: the project's stored evaluations, oldest window first, and one
// evaluation by its uuid. Each handler runs on the blocking pool.
namespace zanvil::alerts::api::alert_evaluations_endpoints {

// ListQparams: `limit`, `alert_id`, the window as `evaluation_start` and `evaluation_end`, and
// `page_token`.
struct ListQparams : HistoryListQparams {
  static std::expected<ListQparams, zv::service::httpd::Rejection> from_request(
      zv::service::httpd::RequestContext& context);
};

// AlertEvaluationResp: an evaluation as the API answers it: every column of its row, the
// integer id included.
struct AlertEvaluationResp {
  store::AlertEvaluation row;
};

nlohmann::ordered_json to_json(const AlertEvaluationResp& evaluation);

// The evaluations of the project (of one alert, when `alert_id` is given) whose window
// overlaps [evaluation_start, evaluation_end], ordered by their window's start, then id, after
// the page token's pair.
zv::Result<zv::service::httpd::ListResponse<AlertEvaluationResp>> list_blocking(
    const store::Store& store, const ListQparams& params,
    const zv::service::SessionProjectRequest& request);

// The evaluation with this uuid in the project; the database's not-found error when there is
// none.
zv::Result<AlertEvaluationResp> get_blocking(const store::Store& store, std::string_view uuid,
                                             const zv::service::SessionProjectRequest& request);

}  // namespace zanvil::alerts::api::alert_evaluations_endpoints
