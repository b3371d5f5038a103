// Faults under which the store must keep every committed row and stay consistent: a process
// killed in the middle of its writes, and a disk that fills up. Each runs the writer in a child
// process (forked before this process starts any thread) and checks the file afterwards.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/sqlite/record_operations.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/database_pool.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace zanvil::alerts::store {
namespace {

// Child exit codes.
constexpr int kWriteFailedCleanly = 10;
constexpr int kWroteWithoutFailing = 11;
constexpr int kSetupFailed = 12;

// What the child reports through the pipe after each commit.
struct Progress {
  std::int64_t committed = 0;
  int error_code = 0;
};

void report(int fd, const Progress& progress) {
  [[maybe_unused]] auto written = ::write(fd, &progress, sizeof progress);
}

// Reads reports until the pipe closes; returns the last one.
Progress last_report(int fd) {
  Progress last;
  Progress next;
  while (::read(fd, &next, sizeof next) == static_cast<ssize_t>(sizeof next)) {
    last = next;
  }
  return last;
}

// The child's body: evaluations through a pooled connection, one committed insert at a time,
// each reported, until `limit` inserts or the first failure.
[[noreturn]] void write_evaluations(const std::string& filename, const std::string& alert_id,
                                    int fd, std::int64_t limit) {
  const zv::service::DatabasePool pool(zv::service::Database::new_(filename));
  auto conn = pool.get_sqlite_conn();
  if (!conn) {
    ::_exit(kSetupFailed);
  }
  NewAlertEvaluation evaluation = test::new_evaluation(alert_id, 1);
  evaluation.example_groups = std::string(2000, 'g');
  Progress progress;
  for (; progress.committed < limit; ++progress.committed) {
    if (auto created = sqlite::create_alert_evaluation(**conn, evaluation); !created) {
      const auto* cause = created.error().find<zv::service::DatabaseError>();
      progress.error_code = cause ? cause->code : -1;
      report(fd, progress);
      ::_exit(kWriteFailedCleanly);
    }
    report(fd, progress);
  }
  ::_exit(kWroteWithoutFailing);
}

class StoreFaultsTest : public ::testing::Test {
 protected:
  StoreFaultsTest() {
    SQLite::Database conn(store_.filename(), SQLite::OPEN_READWRITE);
    alert_ = test::add_alert(conn, test::add_project(conn));
  }

  // Forks a writer; returns its pid and the read end of its report pipe.
  std::pair<pid_t, int> start_writer(std::int64_t limit, rlim_t file_size_limit = RLIM_INFINITY) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      if (file_size_limit != RLIM_INFINITY) {
        ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        const rlimit size_limit{file_size_limit, file_size_limit};
        ::setrlimit(RLIMIT_FSIZE, &size_limit);
      }
      write_evaluations(store_.filename(), alert_, fds[1], limit);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
  }

  // The evaluations in the file, after checking that it is intact.
  std::int64_t intact_evaluation_count() {
    SQLite::Database conn(store_.filename(), SQLite::OPEN_READWRITE);
    SQLite::Statement check(conn, "PRAGMA integrity_check");
    check.executeStep();
    EXPECT_EQ(check.getColumn(0).getString(), "ok");
    SQLite::Statement count(conn, "SELECT count(*) FROM alert_evaluations");
    count.executeStep();
    return count.getColumn(0).getInt64();
  }

  test::TestStore store_;
  std::string alert_;
};

TEST_F(StoreFaultsTest, KillingAWriterLosesNothingThatWasCommitted) {
  auto [pid, fd] = start_writer(1'000'000);
  Progress progress;
  while (progress.committed < 300 && ::read(fd, &progress, sizeof progress) > 0) {
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const Progress last = last_report(fd);
  ::close(fd);
  ASSERT_TRUE(WIFSIGNALED(status));
  // Every reported insert was committed; at most the one in flight may have landed unreported.
  const std::int64_t reported = std::max(progress.committed, last.committed) + 1;
  const std::int64_t stored = intact_evaluation_count();
  EXPECT_GE(stored, reported);
  EXPECT_LE(stored, reported + 1);
}

TEST_F(StoreFaultsTest, FullDiskFailsTheWriteWithAnErrorAndKeepsEarlierRows) {
  const auto size = std::filesystem::file_size(store_.filename());
  auto [pid, fd] = start_writer(1'000'000, size + 512 * 1024);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const Progress last = last_report(fd);
  ::close(fd);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), kWriteFailedCleanly);
  EXPECT_TRUE(last.error_code == SQLITE_FULL || last.error_code == SQLITE_IOERR) << last.error_code;
  EXPECT_GT(last.committed, 0);
  EXPECT_EQ(intact_evaluation_count(), last.committed);
}

}  // namespace
}  // namespace zanvil::alerts::store
