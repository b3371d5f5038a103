#pragma once

#include <memory>

#include "utils/src/log.hpp"

namespace zv::testing {

// ScopedLogFilter: lets records of `level` and above through while it lives (so that a
// LogCapture sees debug lines), then restores the filter it replaced.
class ScopedLogFilter {
 public:
  explicit ScopedLogFilter(log::Level level) : previous_(log::current_filter()) {
    log::set_filter(log::Filter::at_level(level));
  }
  ~ScopedLogFilter() { log::set_filter(*previous_); }
  ScopedLogFilter(const ScopedLogFilter&) = delete;
  ScopedLogFilter& operator=(const ScopedLogFilter&) = delete;

 private:
  std::shared_ptr<const log::Filter> previous_;
};

}  // namespace zv::testing
