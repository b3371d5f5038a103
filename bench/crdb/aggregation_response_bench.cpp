// Reads a ~5.5 MB aggregation answer (10 000 groups, eleven aggregates each) and a small one
// (10 groups) with AggregationResponse::from_str, beside the limit measured in the same process
// (simdjson's parse of the same bytes and a walk over every node) and the nlohmann/json reader it
// replaced; evaluates ten triggers over the large answer. Prints the median of each and its
// speed relative to the limit.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "alerts/src/engine/evaluation/trigger_evaluation.hpp"
#include "crdb/reference/generated_answer.hpp"
#include "crdb/reference/nlohmann_answer_reader.hpp"
#include "crdb/src/aggregation_response/aggregation_response.hpp"
#include "utils/src/json/json_reader.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace {

using zanvil::alerts::ComparisonOperator;
using zanvil::alerts::Trigger;

constexpr std::int64_t large_answer = 10'000;  // groups
constexpr std::int64_t small_answer = 10;

// The generated answer of `groups` groups, made once per size.
const std::string& answer(std::int64_t groups) {
  static std::map<std::int64_t, std::string> texts;
  auto [it, inserted] = texts.try_emplace(groups);
  if (inserted) {
    it->second = zv::crdb::reference::generated_answer(static_cast<std::size_t>(groups));
  }
  return it->second;
}

// Visits every node of a simdjson document and reads every key, string and number: the least
// work any reader that looks at the whole answer must do after parsing it.
struct DocumentWalk {
  std::uint64_t nodes = 0;
  std::uint64_t checksum = 0;

  void visit(simdjson::dom::element value) {
    ++nodes;
    switch (value.type()) {
      case simdjson::dom::element_type::ARRAY:
        for (const simdjson::dom::element element : simdjson::dom::array(value)) {
          visit(element);
        }
        break;
      case simdjson::dom::element_type::OBJECT:
        for (const simdjson::dom::key_value_pair member : simdjson::dom::object(value)) {
          checksum += member.key.size();
          visit(member.value);
        }
        break;
      case simdjson::dom::element_type::STRING:
        checksum += std::string_view(value).size();
        break;
      case simdjson::dom::element_type::DOUBLE:
        checksum += static_cast<std::uint64_t>(double(value));
        break;
      case simdjson::dom::element_type::INT64:
      case simdjson::dom::element_type::UINT64:
        checksum += std::uint64_t(value);
        break;
      case simdjson::dom::element_type::BOOL:
      case simdjson::dom::element_type::NULL_VALUE:
        break;
    }
  }
};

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

void set_bytes(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The limit: simdjson's parse of the answer and a walk over every node, with one parser kept
// across iterations as simdjson's own guidance says.
void BM_SimdjsonParseAndWalk(benchmark::State& state) {
  const std::string& text = answer(state.range(0));
  simdjson::dom::parser parser;
  DocumentWalk walk;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(text).get(root) != simdjson::SUCCESS) {
      state.SkipWithError("simdjson refused the answer");
      return;
    }
    walk = DocumentWalk{};
    walk.visit(root);
    benchmark::DoNotOptimize(walk.checksum);
  }
  state.counters["nodes"] = static_cast<double>(walk.nodes);
  set_bytes(state, text);
}

// Reads the answer with `read`, which returns a Result<AggregationResponse>.
template <class F>
void read_answer(benchmark::State& state, F&& read) {
  const std::string& text = answer(state.range(0));
  for (auto _ : state) {
    auto response = read(text);
    if (!response) {
      state.SkipWithError(response.error().debug().c_str());
      return;
    }
    benchmark::DoNotOptimize(response);
  }
  set_bytes(state, text);
}

void BM_AggregationResponseParse(benchmark::State& state) {
  read_answer(state, zv::crdb::AggregationResponse::from_str);
}

// The reader over nlohmann/json that from_str replaced.
void BM_NlohmannAnswerReader(benchmark::State& state) {
  read_answer(state, zv::crdb::reference::read_answer_with_nlohmann);
}

void BM_RawDomParse(benchmark::State& state) {
  const std::string& text = answer(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(nlohmann::json::parse(text));
  }
  set_bytes(state, text);
}

void BM_EvaluateTenTriggers(benchmark::State& state) {
  const auto response = zv::crdb::AggregationResponse::from_str(answer(state.range(0)));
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

BENCHMARK(BM_SimdjsonParseAndWalk)
    ->Arg(large_answer)
    ->Arg(small_answer)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AggregationResponseParse)
    ->Arg(large_answer)
    ->Arg(small_answer)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannAnswerReader)
    ->Arg(large_answer)
    ->Arg(small_answer)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawDomParse)->Arg(large_answer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateTenTriggers)->Arg(large_answer)->Unit(benchmark::kMillisecond);

// MedianReporter prints the usual table and keeps the median real time of each benchmark, so
// that the ratios can be printed at the end.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  MedianReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        const double to_us = 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        medians_[run.run_name.function_name + "/" + run.run_name.args] = {
            run.GetAdjustedRealTime() * to_us, run.GetAdjustedCPUTime() * to_us};
      }
    }
  }

  void print_summary() const {
    if (median("BM_SimdjsonParseAndWalk", large_answer).cpu <= 0) {
      std::printf("\nrun with --benchmark_repetitions=N (N >= 2) for the summary\n");
      return;
    }
    for (const std::int64_t groups : {large_answer, small_answer}) {
      print_answer_summary(groups);
    }
  }

 private:
  struct Median {
    double real = 0;  // microseconds
    double cpu = 0;
  };

  void print_answer_summary(std::int64_t groups) const {
    const Median limit = median("BM_SimdjsonParseAndWalk", groups);
    const Median parse = median("BM_AggregationResponseParse", groups);
    const Median old_path = median("BM_NlohmannAnswerReader", groups);
    std::printf("\nanswer of %lld groups, %.3f MB; medians in us, real / CPU; speed vs the limit\n",
                static_cast<long long>(groups), answer(groups).size() / 1e6);
    print_line("simdjson parse + walk (limit)", limit, limit);
    print_line("AggregationResponse::from_str", parse, limit);
    print_line("nlohmann reader (old path)", old_path, limit);
    if (const Median raw = median("BM_RawDomParse", groups); raw.cpu > 0) {
      print_line("nlohmann DOM parse alone", raw, limit);
    }
    if (parse.cpu > 0) {
      std::printf("  from_str vs old path: %.1fx faster (CPU)\n", old_path.cpu / parse.cpu);
    }
    if (const Median evaluate = median("BM_EvaluateTenTriggers", groups); evaluate.cpu > 0) {
      std::printf("%-32s %10.1f / %10.1f  (%.0f%% of from_str, CPU)\n", "evaluate 10 triggers",
                  evaluate.real, evaluate.cpu, 100 * evaluate.cpu / parse.cpu);
    }
  }

  Median median(const std::string& name, std::int64_t groups) const {
    const auto it = medians_.find(name + "/" + std::to_string(groups));
    return it == medians_.end() ? Median{} : it->second;
  }

  static void print_line(const char* what, Median m, Median limit) {
    const double speed = m.cpu > 0 ? limit.cpu / m.cpu : 0;
    std::printf("%-32s %10.1f / %10.1f  %.2fx\n", what, m.real, m.cpu, speed);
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
