#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::bench {

class ServiceBed;

// BenchDatabase: plain SQL on a bed's database, whichever store it runs on, for what a
// benchmark stores before it measures and counts afterwards. Statements take text parameters
// written $1, $2, ... (SQLite reads them as named parameters, PostgreSQL as positional ones),
// and use only SQL both databases read alike (`true` for a boolean, no rowids). Every failure
// stops the benchmark.
class BenchDatabase {
 public:
  using Rows = std::vector<std::vector<std::optional<std::string>>>;

  virtual ~BenchDatabase() = default;

  // A connection of its own to the bed's database.
  static std::unique_ptr<BenchDatabase> open(const ServiceBed& bed);

  // Runs a statement that answers no rows.
  virtual void run(std::string_view sql, const std::vector<std::string>& values = {}) = 0;
  // The rows of a query, each column as text; none for NULL.
  virtual Rows query(std::string_view sql, const std::vector<std::string>& values = {}) = 0;

  // The first column of the first row, as an integer (a count).
  std::int64_t integer(std::string_view sql, const std::vector<std::string>& values = {});
  void begin() { run("BEGIN"); }
  void commit() { run("COMMIT"); }
};

}  // namespace zv::bench
