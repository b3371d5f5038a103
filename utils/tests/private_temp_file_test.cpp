/*
 * Checks PrivateTempFile::create against a scratch directory. The file lands in the given or
 * default directory with the requested prefix and holds the exact bytes, including an embedded
 * NUL. Only its owner may read and write it, and it disappears when the object owning it is
 * destroyed. A failed creation reports the directory it tried in the error message.
 */
#include "utils/src/private_temp_file.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "testsupport/src/scoped_env.hpp"
#include "testsupport/src/temp_dir.hpp"

#include <gtest/gtest.h>

namespace zv::utils {
namespace {

namespace fs = std::filesystem;
using zv::testing::read_file;
using zv::testing::TempDir;

TEST(PrivateTempFile, HoldsItsBytesForItsOwnerOnlyAndIsRemovedWhenDropped) {
  const TempDir dir;
  // The length 27 is passed explicitly so the embedded NUL and the bytes after it become part of
  // the contents; built from a plain C string, the text would stop at the NUL.
  const std::string contents("{\"path\":\"/bin/true\"}\0binary", 27);
  fs::path path;
  {
    auto file = PrivateTempFile::create("workflow-", contents, dir.path());
    ASSERT_TRUE(file.has_value()) << file.error().debug();
    path = file->path();
    EXPECT_EQ(path.parent_path(), dir.path());
    EXPECT_TRUE(path.filename().string().starts_with("workflow-"));
    EXPECT_EQ(read_file(path), contents);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Masking with 0777 keeps only the permission bits, and 0600 means read and write for the
    // owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const PrivateTempFile moved = std::move(*file);  // the moved-from file removes nothing
    EXPECT_EQ(moved.path(), path);
  }
  // The file outlives the move and is removed only when moved is destroyed at the closing brace,
  // so the directory is left empty.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(PrivateTempFile, GoesToTheSystemsTemporaryDirectoryByDefault) {
  const TempDir dir;
  const zv::testing::ScopedEnv tmpdir("TMPDIR", dir.path().string());
  auto file = PrivateTempFile::create("x-", "x");
  ASSERT_TRUE(file.has_value()) << file.error().debug();
  EXPECT_EQ(file->path().parent_path(), dir.path());
}

TEST(PrivateTempFile, AMissingDirectoryIsAnErrorNamingIt) {
  const TempDir dir;
  const auto file = PrivateTempFile::create("x-", "x", dir / "missing");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message(), "creating a temporary file in " + (dir / "missing").string() +
                                        ": No such file or directory");
}

}  // namespace
}  // namespace zv::utils
