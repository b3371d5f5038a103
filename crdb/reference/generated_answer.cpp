/*
 * Builds a synthetic aggregation answer as JSON text: a fixed header naming eleven aggregate
 * columns, then group_count groups whose numbers come from a seeded linear congruential generator.
 * Each group is a key, one value per column in columns_desc order, and a row count. All three
 * cardinalities report group_count groups. Literal braces in the fmt patterns are doubled.
 */
#include "crdb/reference/generated_answer.hpp"

#include <fmt/format.h>

namespace zv::crdb::reference {
namespace {

// Lcg: a small deterministic generator, so that every run parses the same bytes.
class Lcg {
 public:
  explicit Lcg(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next(std::uint64_t bound) {
    // The state advances by a multiply-add that wraps modulo 2^64. Only its top 31 bits are
    // returned, reduced modulo bound, so bound must be nonzero.
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return (state_ >> 33) % bound;
  }

 private:
  std::uint64_t state_;
};

constexpr const char* columns_desc[][2] = {
    {"fingerprint", "count"},     {"memory.used", "mean"},  {"memory.used", "max"},
    {"timestamp", "range"},       {"timestamp", "bin"},     {"version", "histogram"},
    {"hostname", "distribution"}, {"memory.used", "first"}, {"memory.used", "min"},
    {"fingerprint", "unique"},    {"memory.used", "sum"},
};

std::string group_json(Lcg& rng, std::size_t index) {
  // rows is at least 1, so the later next(rows) calls never get a zero bound.
  const std::uint64_t rows = 1 + rng.next(5000);
  const std::uint64_t start = 1'700'000'000 + rng.next(3600);
  std::string bins;
  for (std::uint64_t b = 0; b < 8; ++b) {
    // Eight bins of width 450 tile the group's range. With start 1'700'000'100, bin 0 is
    // [1'700'000'100, 1'700'000'550], and bin 7 ends at start + 3600, the range's end.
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
  // Arguments follow columns_desc: count, mean written as two integers joined by a dot, max,
  // range, bins, histogram, distribution, first, two min values, unique, sum.
  return fmt::format(R"(["crash-{:06}-{}",[[{}],[{}.{}],[{}],{{"start":{},"end":{}}},[{}],[{}],)"
                     R"([{{"keys":{},"vals":[{}]}}],[{}],[{},{}],[{}],[{}]],{}])",
                     index, rng.next(1'000'000), rows, rng.next(1 << 30), rng.next(1000),
                     rng.next(1 << 31), start, start + 3600, bins, histogram, 3 + rng.next(100),
                     hosts, rng.next(1 << 30), rng.next(1 << 20), rng.next(1 << 20), rng.next(rows),
                     rng.next(1 << 30) * 1000, rows);
}

}  // namespace

std::string generated_answer(std::size_t group_count, std::uint64_t seed) {
  Lcg rng(seed);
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

}  // namespace zv::crdb::reference
