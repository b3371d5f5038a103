/*
 * Builds a Command step by step through chainable setters, each recording one change and returning
 * *this. It then supplies what spawning needs: the merged environment, a check that no text holds
 * a NUL byte, and a quoted rendering for logs that hides secret arguments by their position.
 */
#include "utils/src/process_helpers/command.hpp"

#include <unistd.h>

#include <string_view>

#include "utils/src/error_kinds.hpp"

#include <fmt/format.h>

namespace zv::utils::process_helpers {
namespace {

std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string debug_quoted(std::string_view text) {
  return "\"" + escaped(text) + "\"";
}

bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

Result<void> check_no_nul(std::string_view name, std::string_view text) {
  if (has_nul(text)) {
    return fail(InvalidArgError{std::string(name), escaped(text)});
  }
  return {};
}

}  // namespace

Command& Command::arg(std::string argument) {
  arguments_.push_back(std::move(argument));
  return *this;
}

Command& Command::secret_arg(std::string argument) {
  // The recorded index is the one this argument is about to take, arguments_.size() before the
  // push: after two plain arguments, the secret one is at index 2.
  secret_positions_.insert(arguments_.size());
  return arg(std::move(argument));
}

Command& Command::args(std::initializer_list<std::string> arguments) {
  arguments_.insert(arguments_.end(), arguments);
  return *this;
}

Command& Command::args(const std::vector<std::string>& arguments) {
  arguments_.insert(arguments_.end(), arguments.begin(), arguments.end());
  return *this;
}

Command& Command::env(std::string key, std::string value) {
  environment_changes_.insert_or_assign(std::move(key), std::move(value));
  return *this;
}

Command& Command::env_remove(std::string key) {
  environment_changes_.insert_or_assign(std::move(key), std::nullopt);
  return *this;
}

Command& Command::env_clear() {
  // Clearing also drops earlier env() and env_remove() changes; only changes made afterwards
  // apply.
  inherit_environment_ = false;
  environment_changes_.clear();
  return *this;
}

Command& Command::current_dir(std::filesystem::path directory) {
  directory_ = std::move(directory);
  return *this;
}

Command& Command::stdout_to(Stdio target) {
  stdout_ = std::move(target);
  return *this;
}

Command& Command::stderr_to(Stdio target) {
  stderr_ = std::move(target);
  return *this;
}

std::vector<std::string> Command::environment_entries() const {
  std::map<std::string, std::string> variables;
  if (inherit_environment_) {
    // Entries without '=' are skipped, and try_emplace keeps the first entry of a name that
    // appears twice.
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const auto equals = text.find('=');
      if (equals != std::string_view::npos) {
        variables.try_emplace(std::string(text.substr(0, equals)), text.substr(equals + 1));
      }
    }
  }
  // Changes are applied after the inherited variables, so a set value overrides the inherited one
  // and a removal erases it.
  for (const auto& [key, value] : environment_changes_) {
    if (value) {
      variables.insert_or_assign(key, *value);
    } else {
      variables.erase(key);
    }
  }
  std::vector<std::string> entries;
  entries.reserve(variables.size());
  // The map yields the entries sorted by name.
  for (const auto& [key, value] : variables) {
    entries.push_back(key + "=" + value);
  }
  return entries;
}

Result<void> Command::validate() const {
  ZV_TRY(check_no_nul("program", program_));
  for (const std::string& argument : arguments_) {
    ZV_TRY(check_no_nul("argument", argument));
  }
  for (const auto& [key, value] : environment_changes_) {
    // A name that is empty or holds '=' could not be read back correctly from a KEY=VALUE entry.
    if (key.empty() || key.find('=') != std::string::npos || has_nul(key)) {
      return fail(InvalidArgError{"environment variable name", escaped(key)});
    }
    if (value) {
      ZV_TRY(check_no_nul(key, *value));
    }
  }
  return {};
}

std::string Command::debug() const {
  std::string out = debug_quoted(program_);
  for (std::size_t i = 0; i < arguments_.size(); ++i) {
    out += ' ';
    out += secret_positions_.contains(i) ? "<redacted>" : debug_quoted(arguments_[i]);
  }
  return out;
}

}  // namespace zv::utils::process_helpers
