// Parses a ~5 MB aggregation answer (10 000 groups, eleven aggregates each) and evaluates ten
// triggers over it; the JSON library's raw DOM parse of the same bytes runs in the same process
// as the limit to compare with. Prints the median of each and the parse rate relative to the
// raw parse.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "alerts/src/engine/trigger_evaluation.hpp"
#include "crdb/src/aggregation_response/aggregation_response.hpp"
#include "utils/src/json/json_reader.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace {

using zanvil::alerts::ComparisonOperator;
using zanvil::alerts::Trigger;

constexpr std::size_t group_count = 10'000;

// Lcg: a small deterministic generator, so that every run parses the same bytes.
class Lcg {
 public:
  std::uint64_t next(std::uint64_t bound) {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return (state_ >> 33) % bound;
  }

 private:
  std::uint64_t state_ = 42;
};

constexpr const char* columns_desc[][2] = {
    {"fingerprint", "count"},     {"memory.used", "mean"},  {"memory.used", "max"},
    {"timestamp", "range"},       {"timestamp", "bin"},     {"version", "histogram"},
    {"hostname", "distribution"}, {"memory.used", "first"}, {"memory.used", "min"},
    {"fingerprint", "unique"},    {"memory.used", "sum"},
};

std::string group_json(Lcg& rng, std::size_t index) {
  const std::uint64_t rows = 1 + rng.next(5000);
  const std::uint64_t start = 1'700'000'000 + rng.next(3600);
  std::string bins;
  for (std::uint64_t b = 0; b < 8; ++b) {
    bins += fmt::format("{}[{},{},{}]", b ? "," : "", start + b * 450, start + (b + 1) * 450,
                        rng.next(rows));
  }
  std::string histogram;
  for (int v = 0; v < 4; ++v) {
    histogram += fmt::format(R"({}["1.{}.{}",{}])", v ? "," : "", v, rng.next(20), rng.next(rows));
  }
  std::string hosts;
  for (int h = 0; h < 3; ++h) {
    hosts +=
        fmt::format(R"({}["host-{}.example.net",{}])", h ? "," : "", rng.next(500), rng.next(rows));
  }
  return fmt::format(R"(["crash-{:06}-{}",[[{}],[{}.{}],[{}],{{"start":{},"end":{}}},[{}],[{}],)"
                     R"([{{"keys":{},"vals":[{}]}}],[{}],[{},{}],[{}],[{}]],{}])",
                     index, rng.next(1'000'000), rows, rng.next(1 << 30), rng.next(1000),
                     rng.next(1 << 31), start, start + 3600, bins, histogram, 3 + rng.next(100),
                     hosts, rng.next(1 << 30), rng.next(1 << 20), rng.next(1 << 20), rng.next(rows),
                     rng.next(1 << 30) * 1000, rows);
}

std::string generate_answer() {
  Lcg rng;
  std::string columns;
  for (const auto& [name, op] : columns_desc) {
    columns += fmt::format(R"({}{{"name":"{}","format":"uint64","type":"uint64","op":"{}"}})",
                           columns.empty() ? "" : ",", name, op);
  }
  std::string values;
  for (std::size_t i = 0; i < group_count; ++i) {
    values += (i ? "," : "") + group_json(rng, i);
  }
  return fmt::format(
      R"({{"_":{{"tx":123456}},"response":{{"version":"1.6","encoding":"rle",)"
      R"("columns":[["fingerprint","sha256"]],"columns_desc":[{}],"values":[{}],)"
      R"("cardinalities":{{"initial":{{"rows":1,"groups":{}}},"having":{{"rows":1,"groups":{}}},)"
      R"("pagination":{{"rows":1,"groups":{}}}}},)"
      R"("factors_desc":[{{"name":"fingerprint","format":"sha256","type":"dictionary"}}]}}}})",
      columns, values, group_count, group_count, group_count);
}

const std::string& answer() {
  static const std::string text = generate_answer();
  return text;
}

std::vector<Trigger> triggers() {
  const auto t = [](std::string column, std::uint32_t index, ComparisonOperator op, double w,
                    double c) {
    return Trigger{{std::move(column), index}, op, w, c};
  };
  constexpr auto Ge = ComparisonOperator::Ge;
  constexpr auto Le = ComparisonOperator::Le;
  return {t("fingerprint", 0, Ge, 2000, 4000), t("fingerprint", 1, Ge, 1e8, 1e9),
          t("memory.used", 0, Ge, 5e8, 9e8),   t("memory.used", 1, Ge, 1e9, 2e9),
          t("memory.used", 2, Le, 1000, 10),   t("memory.used", 3, Le, 100'000, 1000),
          t("memory.used", 4, Ge, 5e11, 1e12), t("fingerprint", 0, Le, 10, 1),
          t("memory.used", 0, Le, 1e6, 1e3),   t("memory.used", 1, Ge, 3e9, 4e9)};
}

void BM_RawDomParse(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(nlohmann::json::parse(answer()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer().size()));
}

void BM_StrictDomParse(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(zv::json::parse(answer()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer().size()));
}

void BM_AggregationResponseParse(benchmark::State& state) {
  for (auto _ : state) {
    auto response = zv::crdb::AggregationResponse::from_str(answer());
    if (!response) {
      state.SkipWithError(response.error().debug().c_str());
      return;
    }
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer().size()));
}

void BM_EvaluateTenTriggers(benchmark::State& state) {
  const auto response = zv::crdb::AggregationResponse::from_str(answer());
  const auto wanted = triggers();
  for (auto _ : state) {
    auto evaluated = zanvil::alerts::evaluate_alert_from_crdb(*response, wanted);
    if (!evaluated) {
      state.SkipWithError(evaluated.error().debug().c_str());
      return;
    }
    benchmark::DoNotOptimize(evaluated);
  }
}

BENCHMARK(BM_RawDomParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictDomParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AggregationResponseParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateTenTriggers)->Unit(benchmark::kMillisecond);

// MedianReporter prints the usual table and keeps the median real time of each benchmark, so
// that the ratios can be printed at the end.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  MedianReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[run.run_name.function_name] = {run.GetAdjustedRealTime(),
                                                run.GetAdjustedCPUTime()};
      }
    }
  }

  void print_summary() const {
    const Median raw = median("BM_RawDomParse");
    const Median parse = median("BM_AggregationResponseParse");
    const Median evaluate = median("BM_EvaluateTenTriggers");
    if (raw.cpu <= 0 || parse.cpu <= 0) {
      std::printf("\nrun with --benchmark_repetitions=N (N >= 2) for the summary\n");
      return;
    }
    std::printf("\nanswer: %.2f MB, %zu groups; medians in ms, real / CPU\n", answer().size() / 1e6,
                group_count);
    print_line("raw DOM parse", raw);
    print_line("strict DOM parse", median("BM_StrictDomParse"));
    print_line("AggregationResponse::from_str", parse);
    std::printf("  parse rate vs raw parse: %.2fx real, %.2fx CPU\n", raw.real / parse.real,
                raw.cpu / parse.cpu);
    print_line("evaluate 10 triggers", evaluate);
    std::printf("  evaluation vs parsing: %.1f%% (CPU)\n", 100 * evaluate.cpu / parse.cpu);
  }

 private:
  struct Median {
    double real = 0;
    double cpu = 0;
  };

  Median median(const std::string& name) const {
    const auto it = medians_.find(name);
    return it == medians_.end() ? Median{} : it->second;
  }

  static void print_line(const char* what, Median m) {
    std::printf("%-32s %8.2f / %8.2f\n", what, m.real, m.cpu);
  }

  std::map<std::string, Median> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=9";
  args.insert(args.begin() + 1, repetitions.data());  // later flags on the command line win
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_summary();
  benchmark::Shutdown();
  return 0;
}
