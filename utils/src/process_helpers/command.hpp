#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "utils/src/error.hpp"

namespace zv::utils::process_helpers {

// Where a child's standard output or standard error goes.
namespace stdio {
// Inherit: the same stream as this process.
struct Inherit {
  bool operator==(const Inherit&) const = default;
};
// Null: discarded (the null device).
struct Null {
  bool operator==(const Null&) const = default;
};
// AppendToFile: appended to a file, created with mode 0640 when missing.
struct AppendToFile {
  std::filesystem::path path;
  bool operator==(const AppendToFile&) const = default;
};
}  // namespace stdio
using Stdio = std::variant<stdio::Inherit, stdio::Null, stdio::AppendToFile>;

// Command describes a child process to start: program (looked up in PATH when it has no
// slash), arguments, environment, working directory and where its output goes. A plain value,
// built step by step (`Command("wf").arg(config_path).env("KEY", "v")`) and copied freely.
class Command {
 public:
  explicit Command(std::string program) : program_(std::move(program)) {}

  Command& arg(std::string argument);
  Command& args(std::initializer_list<std::string> arguments);
  Command& args(const std::vector<std::string>& arguments);
  // An argument passed as given but shown as "<redacted>" by debug(), which is logged: tokens
  // and passwords on a command line must not reach the log.
  Command& secret_arg(std::string argument);

  // Sets (or replaces) one variable of the child's environment.
  Command& env(std::string key, std::string value);
  // Leaves a variable out of the child's environment.
  Command& env_remove(std::string key);
  // Starts the child from an empty environment instead of this process's; variables set
  // with env() afterwards still apply.
  Command& env_clear();

  Command& current_dir(std::filesystem::path directory);
  Command& stdout_to(Stdio target);
  Command& stderr_to(Stdio target);

  const std::string& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return arguments_; }
  const std::optional<std::filesystem::path>& working_directory() const { return directory_; }
  const Stdio& stdout_target() const { return stdout_; }
  const Stdio& stderr_target() const { return stderr_; }

  // The child's environment as "KEY=VALUE" entries: this process's environment (unless
  // cleared) with the changes applied.
  std::vector<std::string> environment_entries() const;

  // Fails when the command cannot be passed to the system: a NUL byte in the program, an
  // argument or a variable, or a variable name that is empty or holds '='.
  Result<void> validate() const;

  // The program and its arguments, each quoted: "sh" "-c" "echo \"hi\"" (secret arguments
  // as "<redacted>", unquoted).
  std::string debug() const;

 private:
  std::string program_;
  std::vector<std::string> arguments_;
  std::set<std::size_t> secret_positions_;  // indices into arguments_
  bool inherit_environment_ = true;
  std::map<std::string, std::optional<std::string>> environment_changes_;  // nullopt: removed
  std::optional<std::filesystem::path> directory_;
  Stdio stdout_ = stdio::Inherit{};
  Stdio stderr_ = stdio::Inherit{};
};

}  // namespace zv::utils::process_helpers
