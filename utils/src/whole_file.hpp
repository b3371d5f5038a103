#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "utils/src/error.hpp"

// Reading a whole file into memory, with one wording for its failures.
namespace zv::utils {

// The bytes of the file at `path`. A failure names what failed, the path and the system's
// reason: "opening /etc/x.pem: No such file or directory" or "reading /etc/x.pem: Is a
// directory".
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Like read_whole_file, but a file that does not exist is nullopt rather than an error.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

}  // namespace zv::utils
