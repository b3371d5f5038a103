#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/fake_ombrexd/src/time_expression.hpp"
#include "utils/src/json/json_reader.hpp"

namespace zv::fake_ombrexd {

// BurstSettings: a spike of one error type: `rate` extra records per second during
// [start, start + duration), so that alerts have thresholds to cross.
struct BurstSettings {
  std::string error_type;
  TimeExpression start = TimeExpression::from_now(0);
  std::uint64_t duration = 0;  // seconds
  double rate = 0;
};

// GeneratorSettings: how the synthetic crash records are made. Every selected project is
// filled over [start, end) at `rate` records per second, with the bursts on top; while the
// server runs, `trickle_rate` records per second keep arriving. Error types are drawn with
// falling weights (the first is the most frequent); the other columns uniformly.
struct GeneratorSettings {
  std::uint64_t seed = 1;
  TimeExpression start = TimeExpression::from_now(-24 * 3600);
  TimeExpression end = TimeExpression::from_now(0);
  double rate = 2.0;
  double trickle_rate = 1.0;
  std::vector<std::string> error_types = {"NullPointerException", "SIGSEGV",
                                          "OutOfMemoryError",     "AssertionError",
                                          "TimeoutError",         "SIGABRT"};
  std::vector<std::string> applications = {"checkout", "search", "renderer"};
  std::vector<std::string> versions = {"1.0.0", "1.1.0", "1.2.0", "2.0.0"};
  std::uint32_t hosts = 12;
  std::uint32_t fingerprints_per_error_type = 8;
  std::uint64_t memory_min = std::uint64_t{64} << 20;
  std::uint64_t memory_max = std::uint64_t{4} << 30;
  std::vector<BurstSettings> bursts;
  // "universe/project" names to fill; absent: every project that is not deleted.
  std::optional<std::vector<std::string>> projects;

  // Unknown keys are ignored; lists must not be empty, rates finite and not negative.
  static json::ReadResult<GeneratorSettings> read(const json::Json& value);
};

}  // namespace zv::fake_ombrexd
