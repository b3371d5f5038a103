#pragma once

#include <memory>
#include <string_view>

#include "utils/src/log.hpp"

#include <gtest/gtest.h>

namespace zv::testing {

// ScopedLogFilter: lets records of `level` and above through while it lives (so that a
// LogCapture sees debug lines), then restores the filter it replaced.
class ScopedLogFilter {
 public:
  explicit ScopedLogFilter(log::Level level) : previous_(log::current_filter()) {
    log::set_filter(log::Filter::at_level(level));
  }
  // The same for a filter expression ("info,some::target=debug"); one that does not parse
  // leaves the filter as it is and fails the test.
  explicit ScopedLogFilter(std::string_view expression) : previous_(log::current_filter()) {
    auto filter = log::Filter::parse(expression);
    EXPECT_TRUE(filter.has_value()) << expression;
    if (filter) {
      log::set_filter(std::move(*filter));
    }
  }
  ~ScopedLogFilter() { log::set_filter(*previous_); }
  ScopedLogFilter(const ScopedLogFilter&) = delete;
  ScopedLogFilter& operator=(const ScopedLogFilter&) = delete;

 private:
  std::shared_ptr<const log::Filter> previous_;
};

}  // namespace zv::testing
