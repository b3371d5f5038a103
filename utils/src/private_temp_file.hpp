#pragma once

#include <filesystem>
#include <string_view>

#include "utils/src/error.hpp"

namespace zv::utils {

// PrivateTempFile: a uniquely named file that only this user may read (mode 0600), holding
// given bytes, for handing data to a child process. It is removed when dropped, whatever
// happened in between, so no path leaves it behind.
class PrivateTempFile {
 public:
  // Creates the file in `directory` (by default the system's temporary directory) with a
  // name starting with `prefix`, writes all of `contents` and closes it.
  static Result<PrivateTempFile> create(std::string_view prefix, std::string_view contents,
                                        const std::filesystem::path& directory = {});

  PrivateTempFile(PrivateTempFile&& other) noexcept;
  PrivateTempFile& operator=(PrivateTempFile&&) = delete;
  PrivateTempFile(const PrivateTempFile&) = delete;
  PrivateTempFile& operator=(const PrivateTempFile&) = delete;
  ~PrivateTempFile();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateTempFile(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
};

}  // namespace zv::utils
