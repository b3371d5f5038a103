/*
 * Creates a uniquely named directory with mkdtemp, which fills in the trailing XXXXXX of the
 * pattern in place, and removes it recursively on destruction, ignoring errors. The free helpers
 * write and read whole files, and a failed read gives an empty string.
 */
#include "testsupport/src/temp_dir.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "utils/src/whole_file.hpp"

namespace zv::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zv-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed for " + pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view text) const {
  const auto target = path_ / relative;
  // create_directories throws on failure; a parent that already exists is fine.
  std::filesystem::create_directories(target.parent_path());
  write_file(target, text);
  return target;
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const std::filesystem::path& path) {
  return utils::read_whole_file(path).value_or(std::string());
}

std::string read_line_file(const std::filesystem::path& path) {
  std::string text = read_file(path);
  // Only newlines and spaces are stripped, so "x \n\n" becomes "x", while tabs and carriage
  // returns stay.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace zv::testing
