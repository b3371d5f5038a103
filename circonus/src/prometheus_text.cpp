#include "circonus/src/prometheus_text.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include <fmt/format.h>

namespace zv::circonus {
namespace {

std::string metric_name(const std::string& group, const std::string& counter) {
  std::string name = group + "_" + counter;
  for (char& c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      c = '_';
    }
  }
  if (std::isdigit(static_cast<unsigned char>(name.front())) != 0) {
    name.insert(0, "_");
  }
  return name;
}

}  // namespace

std::string prometheus_text(const nlohmann::ordered_json& registry) {
  std::map<std::string, std::uint64_t> samples;
  for (const auto& [group, counters] : registry.items()) {
    for (const auto& [counter, value] : counters.items()) {
      if (value.is_number_unsigned()) {
        samples.emplace(metric_name(group, counter), value.get<std::uint64_t>());
      }
    }
  }
  std::string text;
  for (const auto& [name, value] : samples) {
    text += fmt::format("# TYPE {0} counter\n{0} {1}\n", name, value);
  }
  return text;
}

std::string prometheus_text_of_registry() {
  return prometheus_text(
      METRICS_REGISTRY().read([](const MetricsRegistry& registry) { return registry.to_json(); }));
}

}  // namespace zv::circonus
