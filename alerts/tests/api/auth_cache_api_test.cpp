// The alerts routes through a service with the authentication cache off and one with it on,
// both over the same store: the cache changes how often the query server is asked, never an
// answer.

#include <cstdint>
#include <string>
#include <vector>

#include "alerts/tests/api/api_test_helpers.hpp"
#include "alerts/tests/api/api_test_server.hpp"
#include "alerts/tests/api/history_test_data.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zanvil::alerts::api::test {
namespace {

// The configuration of a service with the cache on that shares the store of `other`.
std::string cache_on_sharing_the_store_of(const ApiTestServer& other) {
  // The database filename is read from the other server's configuration so that the second service
  // opens the very same sqlite file, and both services answer over one set of rows.
  const std::string& database =
      other.shared_service()->config().service_config.db().connection.filename;
  // Dumping the filename through nlohmann::json quotes and escapes it as a JSON string, so a path
  // with quotes or backslashes still yields valid configuration; the doubled braces are fmt's
  // escape for literal braces.
  return fmt::format(
      R"("auth_cache_ttl": "1h", "database": {{"client": "sqlite3", "connection": {{"filename": {}}}}})",
      nlohmann::json(database).dump());
}

// The tests take differences of this counter, before and after, because the fixture's own requests
// have already moved it.
std::uint64_t config_requests(ApiTestServer& server) {
  return server.ombrexd().state().stats.config_requests.load();
}

// A write's answer with the ids the service generated blanked out.
std::string without_generated_id(const ApiAnswer& answer) {
  // Answers without a top-level "id" member, such as errors and lists, are compared byte for byte
  // as they came.
  if (!answer.json.is_object() || !answer.json.contains("id")) {
    return answer.body;
  }
  // The body is reparsed as ordered_json rather than taken from answer.json, so that dump() keeps
  // the member order the service wrote; plain json sorts its keys and would hide an order
  // difference.
  auto members = nlohmann::ordered_json::parse(answer.body);
  members["id"] = "<generated>";
  return members.dump();
}

// Both servers see every row the fixture writes through off_, because on_ is configured on off_'s
// database.
class AuthCacheApi : public ::testing::Test {
 protected:
  // Members initialise in declaration order: off_ and on_ exist before create uses off_, and
  // target_ is set before alert_ names it as its target.
  AuthCacheApi()
      : target_(create(off_, "targets", target_body())),
        alert_(create(off_, "alerts", alert_body("watched", {target_}))) {
    // The history gets one successful evaluation, a notification at 601 and a failed evaluation at
    // 1200, so the evaluation, notification and error-log routes all have rows to list.
    const HistoryData data(off_);
    evaluation_ = data.evaluation(evaluation_of(alert_, 0, 600));
    notification_ = data.notification(evaluation_, 601);
    data.evaluation(failed_evaluation_of(alert_, 1200, "query failed"));
  }

  ApiTestServer off_;
  // on_ must be declared after off_, since its configuration reads off_'s database filename.
  ApiTestServer on_{{.extra_config = cache_on_sharing_the_store_of(off_)}};
  std::string target_;
  std::string alert_;
  std::string evaluation_;
  std::string notification_;
};

TEST_F(AuthCacheApi, EveryReadAnswersTheSameBytesWithTheCacheOnAndOff) {
  // A well-formed uuid that no row has, so the not-found answers are compared too.
  const std::string missing = "00000000-0000-4000-8000-000000000000";
  const std::vector<ApiCall> reads = {
      {.path = "alerts/" + alert_},
      {.path = "alerts"},
      {.path = "alerts", .extra_query = "limit=1"},
      {.path = "alerts/" + missing},
      {.path = "targets/" + target_},
      {.path = "targets"},
      {.path = "alert_evaluations"},
      {.path = "alert_evaluations/" + evaluation_},
      {.path = "notifications"},
      {.path = "notifications/" + notification_},
      {.path = "error_log"},
      {.path = "aggregations/most_important_evaluation_per_bucket",
       .extra_query = fmt::format("alert_id={}&start_time=0&end_time=1800&period=600", alert_)},
      {.path = "alerts", .project = "q"},
      {.path = "alerts", .project = "p", .token = std::string(kBob)},  // bob may not see p
      {.path = "alerts", .project = "q", .token = std::string(kBob)},
      {.path = "alerts", .extra_query = "limit=x"},
  };
  const std::uint64_t asked_off = config_requests(off_);
  const std::uint64_t asked_on = config_requests(on_);
  // The first round fills on_'s cache and the second is served from it, so that both a miss and a
  // hit are compared with the uncached answer.
  for (int round = 0; round < 2; ++round) {
    for (const ApiCall& call : reads) {
      const ApiAnswer off = off_.send(call);
      const ApiAnswer on = on_.send(call);
      EXPECT_EQ(on.status, off.status) << call.path << "?" << ApiTestServer::query_of(call);
      EXPECT_EQ(on.body, off.body) << call.path << "?" << ApiTestServer::query_of(call);
    }
  }
  // Off, every request asked the query server once; on, each caller's first request did.
  EXPECT_EQ(config_requests(off_) - asked_off, 2 * reads.size());
  // ada, the default token, and bob are the only callers. The cached service asks twice in both
  // rounds together, once per token, whatever projects that token is used with. Uncached, the 16
  // reads in two rounds ask 32 times.
  EXPECT_EQ(config_requests(on_) - asked_on, 2u);
}

TEST_F(AuthCacheApi, EveryWriteAnswersAlikeWithTheCacheOnAndOffApartFromGeneratedIds) {
  // All spares are made through off_; the shared store makes them visible to on_ as well. Each
  // delete needs its own item, because the first delete consumes it.
  const std::string spare_alert_off = create(off_, "alerts", alert_body("spare off"));
  const std::string spare_alert_on = create(off_, "alerts", alert_body("spare on"));
  const std::string spare_target_off = create(off_, "targets", target_body("spare off"));
  const std::string spare_target_on = create(off_, "targets", target_body("spare on"));
  nlohmann::json renamed = alert_body("renamed", {target_});
  struct Write {
    ApiCall off;
    ApiCall on;  // the same call, on another item where the write consumes one
  };
  // Calls that consume nothing go unchanged to both services. A POST then creates a second row,
  // and a PUT writes the same values again.
  const auto same = [](ApiCall call) { return Write{call, call}; };
  const std::vector<Write> writes = {
      same({.method = "POST", .path = "alerts", .body = alert_body("new").dump()}),
      same({.method = "POST", .path = "alerts", .body = R"({"name": 1})"}),
      same({.method = "POST", .path = "targets", .body = target_body("new").dump()}),
      same({.method = "PUT", .path = "alerts/" + alert_, .body = renamed.dump()}),
      same({.method = "PUT", .path = "targets/" + target_, .body = target_body("renamed").dump()}),
      same({.method = "POST", .path = "targets/" + target_ + "/test"}),
      same({.method = "POST",
            .path = "alerts",
            .body = alert_body().dump(),
            .project = "p",
            .token = std::string(kBob)}),
      {{.method = "DELETE", .path = "alerts/" + spare_alert_off},
       {.method = "DELETE", .path = "alerts/" + spare_alert_on}},
      {{.method = "DELETE", .path = "targets/" + spare_target_off},
       {.method = "DELETE", .path = "targets/" + spare_target_on}},
      same({.method = "DELETE", .path = "targets/00000000-0000-4000-8000-000000000000"}),
  };
  // off_ answers before on_ for every write, so each side sees the store as the previous pair of
  // calls left it.
  for (const Write& write : writes) {
    const ApiAnswer off = off_.send(write.off);
    const ApiAnswer on = on_.send(write.on);
    EXPECT_EQ(on.status, off.status) << write.off.method << " " << write.off.path;
    EXPECT_EQ(without_generated_id(on), without_generated_id(off))
        << write.off.method << " " << write.off.path;
  }
}

}  // namespace
}  // namespace zanvil::alerts::api::test
