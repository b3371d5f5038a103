#pragma once

#include <cstddef>

#include "alerts/src/api/endpoint.hpp"
#include "alerts/src/definitions/materialized_alert_configuration.hpp"
#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/store.hpp"
#include "service/src/auth/session_project_request.hpp"
#include "utils/src/error.hpp"

#include <nlohmann/json.hpp>

// The route that tries an alert definition out before it is saved: it checks the definition
// as a create would and evaluates it once, now, as the engine would, storing nothing.
namespace zanvil::alerts::api::alert_preview_endpoint {

// At most this many previews ask the query server at a time, each for up to the evaluation's
// time-out; the others wait for a turn without holding a thread of the blocking pool...
inline constexpr std::size_t kMaxAskingPreviews = 8;
// ...and beyond this many waiting, a preview is answered 503 (temporarily unavailable).
inline constexpr std::size_t kMaxWaitingPreviews = 32;

using PreviewRequest = zv::service::SessionProjectRequestWithBody<MaterializedAlertConfiguration>;

// AlertPreview: the evaluation a definition got now, as the evaluation history would show it,
// but belonging to no alert.
struct AlertPreview {
  store::NewAlertEvaluation evaluation;
};

// The members of an evaluation of the history in their order, without `id`, `uuid` and
// `alert_id`.
nlohmann::ordered_json to_json(const AlertPreview& preview);

// The checks of create for the caller's project, with create's errors (InvalidArgError,
// NotFoundError "target"); writes nothing.
zv::Result<void> check_blocking(const store::Store& store, const PreviewRequest& request);

// Evaluates the definition at the API clock's reading through the engine's evaluation (window,
// request, query server of the caller's universe with the service's own session there, trigger
// levels) for the caller's project. A failure is the preview's error text, with counts 0.
// Nothing is stored, no notification made and no engine counter moved.
AlertPreview evaluate_blocking(const ApiService& api, const PreviewRequest& request);

// The route: authentication, body and check_blocking on the blocking pool; then
// evaluate_blocking once one of kMaxAskingPreviews turns is free (waiting for one holds no
// thread, and the turn is taken up on the pool again), or 503 with code 65537 when
// kMaxWaitingPreviews previews wait already.
Endpoint preview_endpoint();

}  // namespace zanvil::alerts::api::alert_preview_endpoint
