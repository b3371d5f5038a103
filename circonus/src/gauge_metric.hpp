#pragma once

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>

namespace zv::circonus {

// GaugeMetric: one value of a metrics group that can go down as well as up (a backlog, an
// age); setting and reading it are single atomic operations. It serialises as a JSON float.
class GaugeMetric {
 public:
  void set(double value) { value_.store(value, std::memory_order_relaxed); }
  double get() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

// SinceGauge: a gauge read as the seconds since the moment last marked (epoch seconds), so
// that it keeps growing while nothing marks it: a loop marks it after each completed pass,
// and a stopped loop shows as a growing age. Never marked, it serialises as null.
class SinceGauge {
 public:
  void mark(double epoch_seconds) { moment_.store(epoch_seconds, std::memory_order_relaxed); }

  std::optional<double> moment() const {
    const double moment = moment_.load(std::memory_order_relaxed);
    if (std::isnan(moment)) {
      return std::nullopt;
    }
    return moment;
  }

  // Seconds from the last mark to `now`; absent when never marked.
  std::optional<double> seconds_since(double now) const {
    const auto marked = moment();
    if (!marked) {
      return std::nullopt;
    }
    return now - *marked;
  }

 private:
  std::atomic<double> moment_{std::numeric_limits<double>::quiet_NaN()};
};

}  // namespace zv::circonus
