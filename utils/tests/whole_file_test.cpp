/*
 * Tests read_whole_file and read_file_if_exists on files in a temporary directory: large binary
 * contents read in full, failure messages that name the step, the path and the system's reason,
 * and only a missing file counting as absent.
 */
#include "utils/src/whole_file.hpp"

#include <string>

#include "testsupport/src/temp_dir.hpp"

#include <gtest/gtest.h>

namespace zv::utils {
namespace {

using zv::testing::TempDir;

TEST(WholeFile, ReadsEveryByteOfFilesLargerThanOneRead) {
  TempDir dir;
  std::string content(100'000, 'x');
  // A NUL byte and a high byte check that the contents come back as raw bytes, not as text cut off
  // at the first zero.
  content[5] = '\0';
  content.back() = '\xff';
  const auto path = dir.write("big.bin", content);
  EXPECT_EQ(read_whole_file(path).value(), content);
  EXPECT_EQ(read_file_if_exists(path).value(), content);
  EXPECT_EQ(read_whole_file(dir.write("empty", "")).value(), "");
}

TEST(WholeFile, FailuresNameTheStepThePathAndTheSystemsReason) {
  TempDir dir;
  const auto file_below_a_file = dir.write("plain", "x") / "below";
  struct Case {
    std::filesystem::path path;
    std::string message;
  };
  // A directory opens without error and fails only when read, so its message names the reading
  // step. A path below a plain file already fails at opening.
  const Case cases[] = {
      {dir / "missing", "opening " + (dir / "missing").string() + ": No such file or directory"},
      {dir.path(), "reading " + dir.path().string() + ": Is a directory"},
      {file_below_a_file, "opening " + file_below_a_file.string() + ": Not a directory"},
  };
  for (const Case& c : cases) {
    const auto read = read_whole_file(c.path);
    ASSERT_FALSE(read.has_value()) << c.path;
    EXPECT_EQ(read.error().message(), c.message);
  }
}

TEST(WholeFile, OnlyAMissingFileIsAbsentRatherThanAnError) {
  TempDir dir;
  const auto missing = read_file_if_exists(dir / "missing");
  ASSERT_TRUE(missing.has_value()) << missing.error().debug();
  EXPECT_FALSE(missing->has_value());

  const auto directory = read_file_if_exists(dir.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().message(), "reading " + dir.path().string() + ": Is a directory");
}

}  // namespace
}  // namespace zv::utils
