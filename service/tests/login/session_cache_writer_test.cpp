/*
 * Checks the thread that writes the in-memory session cache to a file under the service's data
 * directory. One test logs in against a scripted query server, spawns the writer, waits for its
 * log line, and then checks that the file is readable and writable only by its owner and that a
 * second start reads the same cache back. Another test blocks the file path with a directory and
 * expects repeated logged failures. A third checks that with the session cache disabled there is
 * no path, no writer thread and no file.
 */
#include "service/src/login/session_cache_writer.hpp"

#include <filesystem>
#include <memory>

#include "service/src/launch_service.hpp"
#include "service/tests/query_server_script.hpp"
#include "service/tests/test_service.hpp"
#include "testsupport/src/recording_http_server.hpp"
#include "testsupport/src/scoped_env.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "testsupport/src/wait_until.hpp"
#include "utils/src/log.hpp"

#include <gtest/gtest.h>

namespace zv::service {
namespace {

using service_testing::TestService;
using zv::testing::wait_until;

// Configuration override that makes the writer run every 10 ms with no random spread, so tests
// wait milliseconds instead of the default interval.
constexpr std::string_view kFastWrites =
    R"({"session_cache": {"write_interval": "10ms", "write_jitter": "0s"}})";

class SessionCacheWriterTest : public ::testing::Test {
 protected:
  // Each call builds a fresh service over the same dir_, so a second call sees whatever files the
  // first one left in the data directory.
  std::shared_ptr<TestService> start(bool enable_session_cache) {
    auto options = service_testing::test_options(dir_, kFastWrites);
    options.common.enable_session_cache = enable_session_cache;
    return TestService::create("svc", 6456, std::move(options)).value();
  }

  // The file location the tests expect the service to report and the writer to use.
  std::filesystem::path cache_file() const { return dir_ / "data" / "session-cache.json"; }

  zv::testing::TempDir dir_;
  // Keeps the variable set for the fixture's lifetime; the service reads it at creation.
  zv::testing::ScopedEnv testing_{"ZANVIL_SERVICE_TESTING", "1"};
};

TEST_F(SessionCacheWriterTest, WriterSavesTheCacheForTheOwnerOnlyAndTheNextStartReadsIt) {
  zv::testing::RecordingHttpServer query_server;
  service_testing::script_query_server(query_server, {{.name = "u1", .projects = {"p1"}}});
  auto service = start(true);
  ASSERT_EQ(service->session_cache_path(), cache_file());
  // The login fills the session cache with universe u1 from the scripted query server, so the
  // writer has something to save.
  ASSERT_TRUE(service->perform_login(utils::Url::parse(query_server.url("/")).value(),
                                     utils::Url::parse("https://console.example/").value()));

  log::LogCapture logs;
  ASSERT_TRUE(spawn_session_cache_writer_thread(service));
  // The capture is created before the spawn so the first write's log line cannot be missed.
  ASSERT_TRUE(wait_until([&] { return logs.contains("Updated session cache"); }));
  EXPECT_TRUE(logs.contains("Session cache writer thread started"));

  const auto permissions = std::filesystem::status(cache_file()).permissions();
  // Masking with perms::all drops non-permission bits, so the file must carry exactly owner read
  // and write and nothing for group or others.
  EXPECT_EQ(permissions & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto saved = service->clone_session_cache();
  EXPECT_EQ(client::OmbrexdSessionCache::load(cache_file()), saved);

  // Built over the same directory, so its cache can only equal `saved` by reading the file written
  // above.
  const auto restarted = start(true);
  EXPECT_EQ(restarted->clone_session_cache(), saved);
  EXPECT_TRUE(restarted->universe_credentials("u1"));
}

TEST_F(SessionCacheWriterTest, WriterFailuresAreLoggedAndRetried) {
  auto service = start(true);
  // A directory where the file should be makes every replacement fail.
  std::filesystem::create_directories(cache_file() / "blocker");
  log::LogCapture logs;
  ASSERT_TRUE(spawn_session_cache_writer_thread(service));
  ASSERT_TRUE(
      wait_until([&] { return logs.count("Failed to update session cache because ") >= 2; }));
}

TEST_F(SessionCacheWriterTest, WithoutTheSessionCacheNothingIsEverWritten) {
  auto service = start(false);
  EXPECT_FALSE(service->session_cache_path());
  log::LogCapture logs;
  ASSERT_TRUE(spawn_background_threads(service));
  // A started writer would have said so before spawn_background_threads returned.
  EXPECT_FALSE(logs.contains("Session cache writer thread started"));
  // Writing with the cache disabled still reports success; it just does nothing.
  EXPECT_TRUE(service->update_session_cache_file());
  EXPECT_FALSE(std::filesystem::exists(cache_file()));
}

}  // namespace
}  // namespace zv::service
