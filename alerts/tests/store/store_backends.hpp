#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/store/store.hpp"
#include "service/src/database/postgresql/pg_pool.hpp"
#include "testsupport/src/postgresql_test_database.hpp"

#include <gtest/gtest.h>

namespace zanvil::alerts::store::test {

class TestStore;

// StoreBackend: the kind of database a shared store test runs against. The suites that hold
// for every store are instantiated once per backend, named after it.
enum class StoreBackend { Sqlite, PostgreSql };

// The test name suffix of a backend: "Sqlite" or "PostgreSql" (the PostgreSQL cases run with
// the shared test cluster).
std::string backend_name(const ::testing::TestParamInfo<StoreBackend>& info);

// TestValue: a value bound to a parameter of a test's own statement.
using TestValue = std::variant<std::int64_t, double, std::string, bool>;
using TestValues = std::vector<TestValue>;

// BackendStore: a fresh, migrated store of one backend, opened as the program opens it, with a
// way to run SQL on its database for what the interfaces cannot set up or show. Statements with
// values number their parameters $1, $2, ... on both backends, and stay within the SQL that both
// read alike.
class BackendStore {
 public:
  explicit BackendStore(StoreBackend backend);
  ~BackendStore();

  const Store::Parts& parts() const { return parts_; }
  // Runs a script (several statements, no parameters).
  void execute(std::string_view sql) const;
  // Runs one statement with its values.
  void execute(std::string_view sql, const TestValues& values) const;
  // The first column of the first row of `sql` as a double; none for NULL.
  std::optional<double> real(std::string_view sql, const TestValues& values = {}) const;
  // The first column of every row as a double; a NULL is an error.
  std::vector<double> reals(std::string_view sql, const TestValues& values = {}) const;
  // Every row, each column as text (empty for NULL).
  std::vector<std::vector<std::string>> rows(std::string_view sql,
                                             const TestValues& values = {}) const;

 private:
  std::unique_ptr<TestStore> sqlite_;
  std::optional<zv::testing::PostgresqlTestDatabase> postgresql_;
  std::shared_ptr<zv::service::postgresql::PgPool> pg_pool_;
  Store::Parts parts_;
};

// An enabled alert with an empty query over ten minutes, notifying `targets`.
MaterializedAlertConfiguration alert_configuration(std::string name,
                                                   std::vector<std::string> targets = {});

// StoreSuite: a test suite over every backend. SetUp skips the PostgreSQL case when the binary
// runs outside CTest.
class StoreSuite : public ::testing::TestWithParam<StoreBackend> {
 protected:
  void SetUp() override;
  const Store::Parts& parts() const { return backend_->parts(); }
  StoreBackend backend() const { return GetParam(); }
  // Creates the alert in project "p" of `universe` (with the universe and the project when
  // missing) and answers its id.
  std::string create_alert(std::string_view universe,
                           const MaterializedAlertConfiguration& configuration) const;
  // Records a successful evaluation of the alert at `at` and answers its uuid.
  std::string record_evaluation(const std::string& alert_id, double at) const;
  void execute(std::string_view sql) const { backend_->execute(sql); }
  void execute(std::string_view sql, const TestValues& values) const {
    backend_->execute(sql, values);
  }
  std::optional<double> real(std::string_view sql, const TestValues& values = {}) const {
    return backend_->real(sql, values);
  }
  std::vector<double> reals(std::string_view sql, const TestValues& values = {}) const {
    return backend_->reals(sql, values);
  }
  std::vector<std::vector<std::string>> rows(std::string_view sql,
                                             const TestValues& values = {}) const {
    return backend_->rows(sql, values);
  }

 private:
  std::optional<BackendStore> backend_;
};

// Expects the outcome to be the program's NotFoundError about `what` ("alert", "target", ...).
template <class T>
void expect_not_found(const zv::Result<T>& outcome, std::string_view what) {
  ASSERT_FALSE(outcome.has_value()) << "found where " << what << " should not be";
  const auto* not_found = outcome.error().template find<alert_errors::NotFoundError>();
  ASSERT_NE(not_found, nullptr) << outcome.error().debug();
  EXPECT_EQ(not_found->what, what);
}

}  // namespace zanvil::alerts::store::test
