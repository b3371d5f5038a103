#pragma once

#include <optional>
#include <string>

namespace zv::testing {

// ScopedEnv: sets (or, with nullopt, unsets) an environment variable and restores the old
// value when it goes away.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value);

  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace zv::testing
