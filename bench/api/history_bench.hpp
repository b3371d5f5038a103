#pragma once

#include "alerts/src/store/store.hpp"
#include "service/src/database/database_pool.hpp"

// The history reads of the alerts API against a store of 1 000 000 evaluations over 1 000
// alerts: evaluation pages at the start and the end of the history beside the bare keyset
// query of the same page, the error log, and the 2 880-bucket summary of a 60-second alert
// kept 30 days beside one query per bucket. Prints figures; not a pass/fail test.
namespace zv::bench {

// Writes the history into `database` (the service's, migrations applied), then measures the
// API's handlers over `api_store`, the store on that database.
void run_history_bench(const zv::service::DatabasePool& database,
                       const zanvil::alerts::store::Store& api_store);

}  // namespace zv::bench
