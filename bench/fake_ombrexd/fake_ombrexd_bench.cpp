// Aggregation queries of the substitute query server over 1 000 000 generated records of one
// project (ten per second over 100 000 s): a count by `error.type` over everything (the goal:
// well under 50 ms), the same over the last quarter of the time, a regular-expression filter
// with two grouping columns and several folds, and the plain count over loopback HTTP as the
// evaluation loop sends it.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "client/src/http_client.hpp"
#include "crdb/src/request/request.hpp"
#include "tools/fake_ombrexd/src/data_feeder.hpp"
#include "tools/fake_ombrexd/src/fake_server.hpp"
#include "tools/fake_ombrexd/src/query_evaluator.hpp"
#include "utils/src/log.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

using zv::fake_ombrexd::CrashData;
using zv::fake_ombrexd::CrashTable;
using zv::fake_ombrexd::DataFeeder;
using zv::fake_ombrexd::Description;
using zv::fake_ombrexd::FakeServer;
using zv::fake_ombrexd::QueryEvaluator;

// The generated history covers kSeconds seconds from kStart; at the description's rate of 10
// records a second this gives 10 × 100 000 = 1 000 000 records.
constexpr std::uint64_t kStart = 1'700'000'000;
constexpr std::uint64_t kSeconds = 100'000;

// One universe "bench" with one project "crashes", and one user whose token "bench-token" the HTTP
// benchmark sends. The data block uses seed 1 at 10 records a second over [kStart, kStart +
// kSeconds]. trickle_rate is 0, so no records are added after the history. The doubled braces are
// fmt escapes for literal braces.
const std::string kDescription = fmt::format(
    R"({{"universes":[{{"id":1,"name":"bench","projects":[{{"pid":1,"name":"crashes"}}]}}],
        "users":[{{"id":1,"name":"bench","universe":"bench","tokens":["bench-token"]}}],
        "data":{{"seed":1,"start":{},"end":{},"rate":10,"trickle_rate":0}}}})",
    kStart, kStart + kSeconds);

const std::string kCountByErrorType =
    R"({"group":["error.type"],"fold":{"error.type":[["count"]]}})";
// The time window is [kStart + 75 000, kStart + 100 000): kSeconds * 3 / 4 is exactly 75 000 in
// integer arithmetic. That is the last quarter of the history, about 250 000 of the records.
const std::string kLastQuarter = fmt::format(
    R"({{"group":["error.type"],"fold":{{"error.type":[["count"]]}},
        "filter":[{{"timestamp.received":[["at-least",{}],["less-than",{}]]}}]}})",
    kStart + kSeconds * 3 / 4, kStart + kSeconds);
// In the raw string, "^1\\." reaches the JSON reader as two backslashes, which decode to the
// regular expression ^1\. (a version beginning with "1."). Both conditions sit in one filter
// object next to the memory floor of 1 000 000 000.
const std::string kFilteredTwoGroups =
    R"({"group":["error.type","application"],
        "filter":[{"version":[["regular-expression","^1\\."]],"memory.used":[["at-least",1000000000]]}],
        "fold":{"fingerprint":[["unique"]],"memory.used":[["mean"],["max"]],
                "timestamp.received":[["range"]]}})";

// A description that fails to parse goes to zv::fatal with its debug text rather than returning.
Description bench_description() {
  auto description = zv::json::read_document(kDescription, Description::read);
  if (!description) {
    zv::fatal(description.error().debug());
  }
  return std::move(*description);
}

// The million records, generated once for the in-process benchmarks.
const CrashData& data() {
  // As a function-local static, the generation runs once, on the first call. Every later benchmark
  // reads the same records, so generation is never timed.
  static const auto generated = [] {
    auto data = std::make_unique<CrashData>();
    DataFeeder feeder(bench_description(), *data, kStart + kSeconds);
    if (auto filled = feeder.fill_history(); !filled) {
      zv::fatal(filled.error().debug());
    }
    return data;
  }();
  return *generated;
}

// The request is parsed once, outside the timed loop. Each iteration evaluates inside table->read
// and also serialises the answer to a JSON string, so the figure includes the output. rows is
// taken from the table during the read and reported as the "records" counter.
void evaluate(benchmark::State& state, const std::string& text) {
  const auto request = zv::crdb::Request::from_json_str(text);
  const auto table = data().find("bench", "crashes");
  std::size_t rows = 0;
  for (auto _ : state) {
    const std::string answer = table->read([&](const CrashTable& records) {
      rows = records.size();
      return QueryEvaluator::evaluate(records, *request, 1)->to_json().dump();
    });
    benchmark::DoNotOptimize(answer);
  }
  state.counters["records"] = static_cast<double>(rows);
}

void BM_CountByErrorType(benchmark::State& state) {
  evaluate(state, kCountByErrorType);
}
BENCHMARK(BM_CountByErrorType)->Unit(benchmark::kMillisecond);

void BM_CountByErrorTypeLastQuarter(benchmark::State& state) {
  evaluate(state, kLastQuarter);
}
BENCHMARK(BM_CountByErrorTypeLastQuarter)->Unit(benchmark::kMillisecond);

void BM_RegexFilterTwoGroupsFourFolds(benchmark::State& state) {
  evaluate(state, kFilteredTwoGroups);
}
BENCHMARK(BM_RegexFilterTwoGroupsFourFolds)->Unit(benchmark::kMillisecond);

void BM_CountByErrorTypeOverHttp(benchmark::State& state) {
  // The server is built from the same description, with trickling off.
  auto server = FakeServer::start(bench_description(), {.trickle = false, .log_requests = false});
  if (!server) {
    state.SkipWithError(server.error().message().c_str());
    return;
  }
  const auto http = *zv::client::HttpClient::create();
  // url() is joined directly to "api/query". The query string names the universe, project and
  // token declared in kDescription.
  const std::string url =
      (*server)->url() + "api/query?universe=bench&project=crashes&token=bench-token";
  for (auto _ : state) {
    const auto answer =
        http->send({.method = zv::client::HttpMethod::Post, .url = url, .body = kCountByErrorType});
    // A transport failure or a non-200 status marks the run as failed and leaves the loop, so
    // failed requests are not timed as answers.
    if (!answer || answer->status != 200) {
      state.SkipWithError("the query failed");
      break;
    }
    benchmark::DoNotOptimize(answer->body);
  }
}
BENCHMARK(BM_CountByErrorTypeOverHttp)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Only messages at Warn level or above pass the log filter while the benchmarks run.
  zv::log::set_filter(zv::log::Filter::at_level(zv::log::Level::Warn));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
