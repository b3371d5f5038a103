#include "service/src/config/config_loader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "service/src/config/env.hpp"

#include <fmt/format.h>

namespace zv::service {
namespace {

Error os_error(const std::filesystem::path& path, int error_number) {
  return Error(fmt::format("{}: {}", path.string(), std::strerror(error_number)));
}

// Reads the whole file; nullopt when it does not exist.
Result<std::optional<std::string>> read_if_exists(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    return fail(os_error(path, errno));
  }
  std::string text;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      const int read_error = errno;
      ::close(fd);
      return fail(os_error(path, read_error));
    }
    if (n == 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

Result<ConfigFile> read_config_file(std::string_view name) {
  for (const std::filesystem::path& candidate : env::service_config_paths(name)) {
    auto text = ZV_TRY(read_if_exists(candidate));
    if (text) {
      return ConfigFile{candidate, std::move(*text)};
    }
  }
  return fail(utils::NotFoundError{"no such config file"});
}

}  // namespace zv::service
