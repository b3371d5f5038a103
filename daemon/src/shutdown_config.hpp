#pragma once

#include "utils/src/time_helpers.hpp"

namespace zv::daemon {

// ShutdownConfig is the shutdown timing: how long to linger after the first termination
// signal before stopping components, and how long to wait for them to stop.
struct ShutdownConfig {
  utils::Duration timeout{0};
  utils::Duration linger_timeout{0};

  // The configuration file's timing over the program's built-in one: a span of `other`
  // replaces ours only when it is not zero, so "0s" in the file keeps the built-in value.
  ShutdownConfig merge(const ShutdownConfig& other) const;

  bool operator==(const ShutdownConfig&) const = default;
};

}  // namespace zv::daemon
