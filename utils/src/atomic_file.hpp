#pragma once

#include <filesystem>
#include <functional>
#include <ostream>

#include "utils/src/error.hpp"

#include <nlohmann/json.hpp>

// Replacing a file that other processes read, so that a reader sees either the old or the new
// content and never a half-written file.
namespace zv::utils::atomic_file {

// Writes what `write` produces to a new temporary file beside `path` (mode 0600, through an
// 8192-byte buffer), forces it to disk and renames it over `path`. On any failure the old file
// is left untouched, the temporary file is removed and the error is returned; an error
// returned by `write` itself is passed through.
Result<void> with_writer(const std::filesystem::path& path,
                         const std::function<Result<void>(std::ostream&)>& write);

// Replaces `path` with `value` as indented JSON.
Result<void> write_as_json_pretty(const std::filesystem::path& path, const nlohmann::json& value);
Result<void> write_as_json_pretty(const std::filesystem::path& path,
                                  const nlohmann::ordered_json& value);

// Replaces `path` with `value` as compact JSON.
Result<void> write_as_json(const std::filesystem::path& path, const nlohmann::json& value);
Result<void> write_as_json(const std::filesystem::path& path, const nlohmann::ordered_json& value);

}  // namespace zv::utils::atomic_file
