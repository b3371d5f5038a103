// Installs the built project the way an operator or the Debian package does and runs the
// installed program from that layout. Nothing here needs root: the layout lands under a
// temporary directory and the documented environment variables point the program there.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "testsupport/src/curl_client.hpp"
#include "testsupport/src/loopback_listener.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "testsupport/src/wait_until.hpp"
#include "utils/src/process_helpers/child_process.hpp"
#include "utils/src/process_helpers/run_with_timeout.hpp"

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zanvil::packaging {
namespace {

namespace fs = std::filesystem;
namespace ph = zv::utils::process_helpers;
using namespace std::chrono_literals;
using zv::testing::TempDir;

constexpr std::string_view kAssetRoot = "opt/zanvil/services/zanvil-alerts";
constexpr std::string_view kUnit = "lib/systemd/system/zanvil-alerts.service";

// Every regular file the installation holds, relative to the root it was installed under.
std::set<std::string> expected_files() {
  const std::string assets(kAssetRoot);
  std::set<std::string> files{
      assets + "/bin/zanvil-alerts",
      assets + "/workflows/append-json-line",
      assets + "/workflows/post-webhook",
      assets + "/workflows/workflow-common.sh",
      std::string(kUnit),
      "etc/zanvil/alerts/alerts.conf.example",
  };
  // Each database's migrations in their own directory of the asset root.
  for (const std::string_view directory : {"migrations", "migrations-postgresql"}) {
    for (const auto& entry : fs::directory_iterator(fs::path(ZV_SOURCE_DIR) / directory)) {
      for (const std::string_view script : {"up.sql", "down.sql"}) {
        if (fs::exists(entry.path() / script)) {
          files.insert(fmt::format("{}/{}/{}/{}", assets, directory,
                                   entry.path().filename().string(), script));
        }
      }
    }
  }
  return files;
}

std::set<std::string> regular_files_under(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files.insert(fs::relative(entry.path(), root).string());
    }
  }
  return files;
}

std::size_t migration_count() {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(ZV_SOURCE_DIR) / "migrations")) {
    count += fs::exists(entry.path() / "up.sql") ? 1 : 0;
  }
  return count;
}

bool is_executable(const fs::path& path) {
  return (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// Looks `program` up in PATH; empty when it is not installed.
std::optional<fs::path> find_program(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path == nullptr ? "" : path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / program;
    if (!dir.empty() && fs::exists(candidate) && is_executable(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

class InstalledLayout : public ::testing::Test {
 protected:
  // Runs `command` to its end (at most a minute) with its output in the test's log file, and
  // fails the test with that output when it does not succeed.
  void run_checked(ph::Command command) {
    std::filesystem::remove(log_path());
    command.stdout_to(ph::stdio::AppendToFile{log_path()})
        .stderr_to(ph::stdio::AppendToFile{log_path()});
    auto status = ph::run_with_timeout(command, 60s);
    ASSERT_TRUE(status) << status.error().debug();
    ASSERT_TRUE(status->success()) << command.debug() << ": " << status->to_string() << "\n"
                                   << zv::testing::read_file(log_path());
  }

  // `cmake --install` of the build tree under `root`, as an operator runs it with DESTDIR.
  void install_under(const fs::path& root) {
    run_checked(ph::Command(ZV_CMAKE_COMMAND)
                    .args({"--install", ZV_BINARY_DIR})
                    .env("DESTDIR", root.string()));
  }

  fs::path log_path() const { return dir_ / "command.log"; }

  TempDir dir_;
};

TEST_F(InstalledLayout, InstallPutsProgramMigrationsWorkflowsUnitAndExampleConfigInPlace) {
  const fs::path root = dir_ / "root";
  ASSERT_NO_FATAL_FAILURE(install_under(root));

  EXPECT_EQ(regular_files_under(root), expected_files());
  const fs::path assets = root / kAssetRoot;
  for (const auto* program :
       {"bin/zanvil-alerts", "workflows/append-json-line", "workflows/post-webhook"}) {
    EXPECT_TRUE(is_executable(assets / program)) << program;
  }
}

// The installed program, started with the packaged configuration and paths relocated under a
// temporary root, serves its status page and has migrated its database there.
TEST_F(InstalledLayout, TheInstalledProgramStartsFromThePackagedLayout) {
  const fs::path root = dir_ / "root";
  ASSERT_NO_FATAL_FAILURE(install_under(root));
  const fs::path etc = root / "etc/zanvil/alerts";
  fs::copy_file(etc / "alerts.conf.example", etc / "alerts.conf");
  const fs::path data_root = root / "var/zanvil/alerts";
  fs::create_directories(data_root);
  // The unit's run-time services directory, holding a descriptor on a free port.
  const std::uint16_t port = zv::testing::unused_loopback_port();
  dir_.write("root/run/ombrexd/services.d/alerts.json",
             fmt::format(R"({{"name": "alerts", "server": "http://127.0.0.1:{}", "secret": "s",
                 "resource": "/api/alerts", "proxy": true, "enabled": true}})",
                         port));

  const fs::path stderr_path = dir_ / "program.stderr";
  auto child = ph::ChildProcess::spawn(
      ph::Command((root / kAssetRoot / "bin/zanvil-alerts").string())
          .env("ZANVIL_SERVICE_ETC_PATH", etc.string())
          .env("ZANVIL_SERVICE_DATA_PATH", data_root.string())
          .env("ZANVIL_SERVICE_DESCRIPTOR_VARPREFIX", (root / "run/ombrexd").string())
          .env("MIGRATIONS_PREFIX", (root / kAssetRoot / "migrations").string())
          .env("ZANVIL_SERVICE_TESTING", "1")  // logs to standard error
          .env_remove("ZANVIL_SERVICE_CONFIG_PATH")
          .env_remove("ZANVIL_SERVICE_DESCRIPTOR_PATH")
          .env_remove("ZANVIL_SERVICE_DESCRIPTOR_VARPATH")
          .current_dir(dir_.path())
          .stdout_to(ph::stdio::Null{})
          .stderr_to(ph::stdio::AppendToFile{stderr_path}));
  ASSERT_TRUE(child) << child.error().debug();
  const auto status_code = [&] {
    return zv::testing::curl({.url = fmt::format("http://127.0.0.1:{}/api/alerts/status", port)})
        .status;
  };
  const bool serving = zv::testing::wait_until([&] { return status_code() == 200; }, 20s);
  ::kill(child->pid(), SIGTERM);
  std::optional<ph::ExitStatus> ended;
  zv::testing::wait_until(
      [&] {
        auto status = child->try_wait();
        if (status && *status) {
          ended = **status;
        }
        return ended.has_value();
      },
      20s);  // a child still running is killed when `child` goes out of scope

  const std::string logs = zv::testing::read_file(stderr_path);
  ASSERT_TRUE(serving) << logs;
  EXPECT_TRUE(ended && ended->success()) << logs;
  EXPECT_NE(logs.find("Applying migrations in \"" + (root / kAssetRoot / "migrations").string()),
            std::string::npos)
      << logs;
  SQLite::Database db((data_root / "alerts.db").string(), SQLite::OPEN_READWRITE);
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM __diesel_schema_migrations").getInt64(),
            static_cast<std::int64_t>(migration_count()));
  EXPECT_TRUE(db.tableExists("alerts"));
  EXPECT_TRUE(db.tableExists("pending_notification_targets"));
}

TEST_F(InstalledLayout, SystemdAcceptsTheUnit) {
  const auto analyze = find_program("systemd-analyze");
  if (!analyze) {
    GTEST_SKIP() << "systemd-analyze is not installed";
  }
  const fs::path root = dir_ / "root";
  ASSERT_NO_FATAL_FAILURE(install_under(root));
  // systemd checks that ExecStart names an executable: point it at the one installed here.
  std::string unit = zv::testing::read_file(root / kUnit);
  const std::string exec_start = "ExecStart=/";
  const auto at = unit.find(exec_start);
  ASSERT_NE(at, std::string::npos) << unit;
  unit.insert(at + exec_start.size() - 1, root.string());
  const auto relocated = dir_.write("units/zanvil-alerts.service", unit);

  run_checked(ph::Command(analyze->string()).args({"verify", relocated.string()}));
  // verify reports problems it tolerates as messages; a clean unit has none.
  EXPECT_EQ(zv::testing::read_file(log_path()), "");
}

TEST_F(InstalledLayout, TheDebianPackageHoldsTheLayoutAndStartsNothing) {
  const auto dpkg_deb = find_program("dpkg-deb");
  if (!dpkg_deb) {
    GTEST_SKIP() << "dpkg-deb is not installed";
  }
  const fs::path out = dir_ / "package";
  run_checked(ph::Command(ZV_CPACK_COMMAND)
                  .args({"--config", ZV_BINARY_DIR "/CPackConfig.cmake", "-B", out.string()}));
  std::optional<fs::path> package;
  for (const auto& entry : fs::directory_iterator(out)) {
    if (entry.path().extension() == ".deb") {
      package = entry.path();
    }
  }
  ASSERT_TRUE(package) << "no .deb in " << out;

  const fs::path unpacked = dir_ / "unpacked";
  run_checked(ph::Command(dpkg_deb->string()).args({"-R", package->string(), unpacked.string()}));
  std::set<std::string> files = regular_files_under(unpacked);
  std::set<std::string> control;
  for (auto it = files.begin(); it != files.end();) {
    if (it->starts_with("DEBIAN/")) {
      control.insert(it->substr(7));
      it = files.erase(it);
    } else {
      ++it;
    }
  }
  EXPECT_EQ(files, expected_files());
  EXPECT_EQ(control, (std::set<std::string>{"control", "md5sums", "conffiles", "postinst", "prerm",
                                            "postrm"}));

  const std::string fields = zv::testing::read_file(unpacked / "DEBIAN/control");
  for (const auto* needed :
       {"Package: zanvil-alerts", "adduser", "jq", "curl", "libsqlite3", "libpq5"}) {
    EXPECT_NE(fields.find(needed), std::string::npos) << needed << "\n" << fields;
  }
  const std::string postinst = zv::testing::read_file(unpacked / "DEBIAN/postinst");
  EXPECT_NE(postinst.find("adduser --system --group"), std::string::npos);
  EXPECT_NE(postinst.find("install -d -o zanvil -g zanvil -m 0750 /var/zanvil/alerts"),
            std::string::npos);
  // Installing configures nothing and starts nothing.
  for (const auto* forbidden : {"systemctl enable", "systemctl start", "deb-systemd-invoke"}) {
    EXPECT_EQ(postinst.find(forbidden), std::string::npos) << forbidden;
  }
  EXPECT_EQ(zv::testing::read_file(unpacked / "DEBIAN/conffiles"),
            "/etc/zanvil/alerts/alerts.conf.example\n");
  // dpkg runs the maintainer scripts with /bin/sh: they must at least parse there.
  for (const auto* script : {"postinst", "prerm", "postrm"}) {
    SCOPED_TRACE(script);
    EXPECT_TRUE(is_executable(unpacked / "DEBIAN" / script));
    run_checked(ph::Command("/bin/sh").args({"-n", (unpacked / "DEBIAN" / script).string()}));
  }
}

}  // namespace
}  // namespace zanvil::packaging
