/*
 * Reads whole files through POSIX open and read. Both public functions open the path read-only and
 * close-on-exec into a UniqueFd, then share read_all, which appends 8 KiB chunks until end of
 * file. Failures are wrapped by os_error as "opening" or "reading" plus the path.
 */
#include "utils/src/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "utils/src/os_error.hpp"
#include "utils/src/unique_fd.hpp"

#include <fmt/format.h>

namespace zv::utils {
namespace {

Result<std::string> read_all(int fd, const std::filesystem::path& path) {
  std::string text;
  std::array<char, 8192> buffer;
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal is retried, not reported.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return fail(os_error(fmt::format("reading {}", path.string())));
    }
    if (n == 0) {
      return text;
    }
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // Only ENOENT becomes nullopt; permission and every other open failure stays an error.
    if (errno == ENOENT) {
      return std::nullopt;
    }
    return fail(os_error(fmt::format("opening {}", path.string())));
  }
  std::string text = ZV_TRY(read_all(fd.get(), path));
  return text;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return fail(os_error(fmt::format("opening {}", path.string())));
  }
  return read_all(fd.get(), path);
}

}  // namespace zv::utils
