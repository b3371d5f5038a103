/*
 * Records a variable's old value in the constructor and then sets or unsets it; the destructor
 * puts the old value back, unsetting the variable when it had none.
 */
#include "testsupport/src/scoped_env.hpp"

#include <cstdlib>

namespace zv::testing {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* previous = std::getenv(name_.c_str())) {
    previous_ = previous;
  }
  apply(name_, value);
}

ScopedEnv::~ScopedEnv() {
  apply(name_, previous_);
}

void ScopedEnv::apply(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace zv::testing
