#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zv::testing {

// TempDir: a fresh directory under the system's temporary directory, removed with everything
// in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

  // Writes `text` to `relative` (creating parent directories) and returns the full path.
  std::filesystem::path write(std::string_view relative, std::string_view text) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Reads a file that holds one value on a line (a URL, a path): its text without the trailing
// newlines and spaces.
std::string read_line_file(const std::filesystem::path& path);

// Replaces a file's content.
void write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace zv::testing
