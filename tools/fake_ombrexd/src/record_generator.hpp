#pragma once

#include <cstdint>
#include <vector>

#include "tools/fake_ombrexd/src/crash_table.hpp"
#include "tools/fake_ombrexd/src/generator_settings.hpp"

namespace zv::fake_ombrexd {

// RecordGenerator: makes the synthetic records of one project, deterministically: the same
// settings, seed and times give the same records. Second s holds
// floor((s + 1 - origin) * rate) - floor((s - origin) * rate) base records, so a window of whole
// seconds holds exactly rate * its length for whole-number rates; each burst adds its records
// the same way from its own start. Each record's other columns come from a seeded generator.
class RecordGenerator {
 public:
  // Adds the vocabulary (error types, applications, versions, hosts, fingerprints) to the
  // table's dictionaries, so rows are made as codes; call it under the table's write lock.
  // Relative burst times are resolved against `now`.
  RecordGenerator(const GeneratorSettings& settings, std::uint64_t seed, std::uint64_t now,
                  CrashTable& table);

  // The rows received in [from, to): base records at `rate` counted from `origin`, and the
  // bursts' records. Successive calls continue the random sequence.
  std::vector<EncodedRow> generate(std::uint64_t from, std::uint64_t to, double rate,
                                   std::uint64_t origin);
  // How many rows generate() makes for the same arguments.
  std::uint64_t count(std::uint64_t from, std::uint64_t to, double rate,
                      std::uint64_t origin) const;

 private:
  // Burst: a resolved burst: its error type (an index of error_types_) and [begin, end).
  struct Burst {
    std::size_t error_type;
    std::uint64_t begin;
    std::uint64_t end;
    double rate;
  };

  static std::uint64_t in_second(std::uint64_t second, double rate, std::uint64_t origin);
  std::uint64_t next();
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }
  std::size_t weighted_error_type();
  EncodedRow make_row(std::uint64_t second, std::size_t error_type);

  std::uint64_t state_;
  std::vector<std::uint32_t> error_types_;  // codes: the described ones, then burst-only ones
  std::vector<double> cumulative_weights_;  // over the described error types
  std::vector<std::vector<std::uint32_t>> fingerprints_;  // per error type
  std::vector<std::uint32_t> applications_;
  std::vector<std::uint32_t> versions_;
  std::vector<std::uint32_t> hosts_;
  std::uint64_t memory_min_;
  std::uint64_t memory_span_;  // max - min
  std::vector<Burst> bursts_;
};

}  // namespace zv::fake_ombrexd
