#include "alerts/src/store/postgresql/postgresql_retention_store.hpp"

#include "service/src/database/postgresql/pg_connection.hpp"

namespace zanvil::alerts::store::postgresql {
namespace {

// One statement (its own transaction): a batch of expired rows, found by the evaluated_at
// index, with their notifications and deliveries by cascade.
constexpr std::string_view kDeleteExpiredEvaluations =
    "DELETE FROM alert_evaluations WHERE id IN (SELECT id FROM alert_evaluations WHERE "
    "evaluated_at < $1 LIMIT $2)";

}  // namespace

zv::Result<std::int64_t> PostgresqlRetentionStore::delete_expired_evaluations(
    double cutoff, std::int32_t limit) const {
  auto conn = ZV_TRY(pool_->get());
  const auto deleted = ZV_TRY(conn->execute(
      kDeleteExpiredEvaluations, zv::service::postgresql::PgParams().real(cutoff).integer(limit)));
  return deleted.affected_rows();
}

}  // namespace zanvil::alerts::store::postgresql
