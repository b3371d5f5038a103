/*
 * Tests atomic_file's with_writer and its JSON wrappers. A write either replaces the target whole
 * with mode 0600, or leaves the old file and no stray temporary. Each test uses a fresh TempDir
 * and lists the directory afterwards, so a temporary left beside the target would show up as a
 * second name. The concurrency test reads in a loop during rewrites and counts contents that match
 * neither version.
 */
#include "utils/src/atomic_file.hpp"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/src/temp_dir.hpp"

#include <gtest/gtest.h>

namespace zv::utils::atomic_file {
namespace {

namespace fs = std::filesystem;
using zv::testing::read_file;
using zv::testing::TempDir;
using zv::testing::write_file;

// Filenames in directory_iterator order; tests compare it only when they expect one name or none.
std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

Result<void> write_text(const fs::path& path, const std::string& text) {
  return with_writer(path, [&](std::ostream& out) -> Result<void> {
    out << text;
    return {};
  });
}

TEST(WithWriter, ReplacesTheFileWithOwnerOnlyPermissions) {
  TempDir dir;
  const fs::path target = dir / "session-cache.json";
  // The old text is longer than "new", so bytes left from an in-place overwrite would show. The
  // 0644 mode shows that permissions are not carried over from the old file.
  write_file(target, "old content that is longer than the new one");
  ::chmod(target.c_str(), 0644);

  ASSERT_TRUE(write_text(target, "new"));
  EXPECT_EQ(read_file(target), "new");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"session-cache.json"});
}

TEST(WithWriter, FailsWithoutCreatingAnythingWhenTheDirectoryIsMissing) {
  TempDir dir;
  const fs::path target = dir / "missing" / "file.json";
  const auto written = write_text(target, "x");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message().find((dir / "missing").string()), std::string::npos)
      << written.error().message();
  EXPECT_NE(written.error().message().find("No such file or directory"), std::string::npos);
  // The missing directory must not have been created either.
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(WithWriter, APathWithoutParentIsRefused) {
  for (const fs::path& path : {fs::path(""), fs::path("/")}) {
    const auto written = write_text(path, "x");
    ASSERT_FALSE(written) << path;
    // Neither the empty path nor "/" has a usable parent directory; the expected message is
    // exactly the word "parent".
    EXPECT_EQ(written.error().message(), "parent");
  }
}

TEST(WithWriter, AFailingWriterLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir / "cache.json";
  write_file(target, "old");

  const auto written = with_writer(target, [](std::ostream& out) -> Result<void> {
    out << std::string(20000, 'x');  // past the buffer, so part of it reached the disk
    return fail("serializer gave up");
  });
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "serializer gave up");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"cache.json"});

  // An exception from the writer propagates out of with_writer, and the old file and directory
  // stay as they were.
  EXPECT_THROW((void)with_writer(target,
                                 [](std::ostream& out) -> Result<void> {
                                   out << "partial";
                                   throw std::runtime_error("bug in the writer");
                                 }),
               std::runtime_error);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"cache.json"});
}

TEST(WithWriter, AConcurrentReaderSeesOnlyWholeVersions) {
  TempDir dir;
  const fs::path target = dir / "cache.json";
  const std::string small(30000, 'a');
  const std::string large(90000, 'b');
  ASSERT_TRUE(write_text(target, small));

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  // The reader loops until `done` and counts any content that is neither string as torn. The sizes
  // differ (30000 vs 90000 bytes), so a partly written or truncated file matches neither.
  std::jthread reader([&] {
    while (!done) {
      const std::string seen = read_file(target);
      if (seen != small && seen != large) {
        ++torn;
      }
    }
  });
  // The 150 writes alternate, starting with large because the file already holds small.
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(write_text(target, i % 2 == 0 ? large : small));
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"cache.json"});
}

TEST(WriteAsJson, WritesIndentedOrCompactJsonInMemberOrder) {
  TempDir dir;
  const nlohmann::ordered_json value = {{"b", 1}, {"a", {1, "x"}}};
  ASSERT_TRUE(write_as_json_pretty(dir / "pretty.json", value));
  EXPECT_EQ(read_file(dir / "pretty.json"),
            "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    \"x\"\n  ]\n}");
  ASSERT_TRUE(write_as_json(dir / "compact.json", value));
  EXPECT_EQ(read_file(dir / "compact.json"), R"({"b":1,"a":[1,"x"]})");

  ASSERT_TRUE(write_as_json(dir / "plain.json", nlohmann::json{{"z", true}, {"k", nullptr}}));
  // Plain nlohmann::json sorts object keys, so "k" precedes "z", unlike the ordered_json value
  // above.
  EXPECT_EQ(read_file(dir / "plain.json"), R"({"k":null,"z":true})");
}

TEST(WriteAsJson, AValueThatCannotBeSerializedLeavesTheOldFile) {
  TempDir dir;
  const fs::path target = dir / "cache.json";
  write_file(target, "{}");
  // The bytes 0xff 0xfe are not valid UTF-8, which nlohmann's dump rejects; the target must still
  // hold "{}".
  const auto written = write_as_json(target, nlohmann::json{{"name", "\xff\xfe"}});
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message().find("serializing JSON"), std::string::npos)
      << written.error().message();
  EXPECT_EQ(read_file(target), "{}");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"cache.json"});
}

}  // namespace
}  // namespace zv::utils::atomic_file
