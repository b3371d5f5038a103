/*
 * Creates a uniquely named file through mkostemp, writes the contents to it and closes it, then
 * keeps only its path. The destructor unlinks that path, and the move constructor empties the
 * source's path so that only one object removes the file.
 */
#include "utils/src/private_temp_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "utils/src/os_error.hpp"
#include "utils/src/unique_fd.hpp"

#include <fmt/format.h>

namespace zv::utils {
namespace {

namespace fs = std::filesystem;

// An empty requested directory means the system temporary directory; if that cannot be found, the
// error_code message is reported.
Result<fs::path> temp_directory(const fs::path& requested) {
  if (!requested.empty()) {
    return requested;
  }
  std::error_code error;
  fs::path directory = fs::temp_directory_path(error);
  if (error) {
    return fail(fmt::format("finding the temporary directory: {}", error.message()));
  }
  return directory;
}

}  // namespace

Result<PrivateTempFile> PrivateTempFile::create(std::string_view prefix, std::string_view contents,
                                                const fs::path& directory) {
  const fs::path dir = ZV_TRY(temp_directory(directory));
  const std::string pattern = (dir / fmt::format("{}XXXXXX", prefix)).string();
  // mkostemp rewrites the six X characters in place, so it needs a writable, NUL-terminated buffer
  // rather than the const string.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp creates the file with mode 0600 and fails rather than reuse an existing name.
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) {
    return fail(os_error(fmt::format("creating a temporary file in {}", dir.string())));
  }
  // The object exists before the write so that a failed write or close drops it, and the
  // half-written file is unlinked.
  PrivateTempFile file{fs::path(name.data())};
  if (const int error = write_fully(fd.get(), contents); error != 0) {
    return fail(os_error(fmt::format("writing {}", file.path_.string()), error));
  }
  if (fd.close() != 0) {
    return fail(os_error(fmt::format("closing {}", file.path_.string())));
  }
  return file;
}

PrivateTempFile::PrivateTempFile(PrivateTempFile&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

PrivateTempFile::~PrivateTempFile() {
  if (!path_.empty()) {
    ::unlink(path_.c_str());
  }
}

}  // namespace zv::utils
