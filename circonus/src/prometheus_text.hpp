#pragma once

#include <string>

#include "circonus/src/metrics_registry.hpp"

#include <nlohmann/json.hpp>

// The counters of the registry in the Prometheus text exposition format, for scrapers that
// poll the service instead of receiving its reports.
namespace zv::circonus {

// One sample per counter and per gauge that has a value, named <group>_<metric> and preceded
// by its "# TYPE ... counter" or "# TYPE ... gauge" line; groups and counters sorted by name so
// that two scrapes line up. Names are reduced to the characters Prometheus allows ([a-zA-Z0-9_],
// not starting with a digit).
std::string prometheus_text(const nlohmann::ordered_json& registry);

// The process-wide registry, read under its lock.
std::string prometheus_text_of_registry();

}  // namespace zv::circonus
