/*
 * Tests how metric groups reach a registry. Namespace-scope MetricsRegistrar objects list
 * themselves in construction order, and register_all_metrics inserts those records into the global
 * METRICS_REGISTRY once, however often it runs, and logs their keys. register_metrics inserts
 * given records into a given registry and ends the process on a repeated key. Entries refer to the
 * live group objects, so counter changes made before or after registration show when the registry
 * is serialized.
 */
#include "circonus/src/register_all_metrics.hpp"

#include <array>
#include <string>
#include <vector>

#include "circonus/src/metrics_registry.hpp"
#include "circonus/src/postprocess_metrics.hpp"
#include "circonus/src/registered_metric.hpp"
#include "utils/src/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::circonus {
namespace {

// QueueMetrics: a group with counters, registered below.
struct QueueMetrics {
  U64Metric enqueued;
  U64Metric dropped;

  // The array order of fields() sets the member order of the serialized group, so "enqueued"
  // precedes "dropped".
  static constexpr auto fields() {
    using Field = MetricField<QueueMetrics>;
    return std::array{Field{"enqueued", &QueueMetrics::enqueued},
                      Field{"dropped", &QueueMetrics::dropped}};
  }
};

// IdleMetrics: a group without counters, registered below.
struct IdleMetrics {
  // A zero-length field list, so this group serializes to an empty object.
  static constexpr std::array<MetricField<IdleMetrics>, 0> fields() { return {}; }
};

// The only registrars of this test program, linked the way production groups are: static
// storage and a registrar side by side.
constinit QueueMetrics queue_metrics;
// Namespace-scope objects in one file are constructed in declaration order, which gives the
// expected record order test_queue, then test_idle.
const MetricsRegistrar queue_registrar("test_queue", queue_metrics);
constinit IdleMetrics idle_metrics;
const MetricsRegistrar idle_registrar("test_idle", idle_metrics);

std::vector<std::string> keys_of(const std::vector<RegisteredMetric>& records) {
  std::vector<std::string> keys;
  for (const RegisteredMetric& record : records) {
    keys.emplace_back(record.key);
  }
  return keys;
}

// Besides collecting the matching messages, it checks that each match was logged at Info level
// under the zv_circonus target.
std::vector<std::string> messages_containing(const log::LogCapture& capture,
                                             std::string_view text) {
  std::vector<std::string> messages;
  for (const log::Record& record : capture.records()) {
    if (record.message.find(text) != std::string::npos) {
      EXPECT_EQ(record.level, log::Level::Info);
      EXPECT_EQ(record.target, "zv_circonus");
      messages.push_back(record.message);
    }
  }
  return messages;
}

TEST(MetricsRegistrar, LinksEveryRegistrarInConstructionOrder) {
  EXPECT_THAT(keys_of(MetricsRegistrar::linked_records()),
              ::testing::ElementsAre("test_queue", "test_idle"));
}

TEST(RegisterAllMetrics, RegistersEveryLinkedGroupOnceAndListsTheirKeys) {
  log::LogCapture capture;
  queue_metrics.enqueued.increment(5);

  // The second call must register nothing and log nothing, so exactly one key message is expected.
  register_all_metrics();
  register_all_metrics();

  EXPECT_THAT(
      messages_containing(capture, "Registered the following metrics keys"),
      ::testing::ElementsAre("Registered the following metrics keys: test_queue test_idle"));
  const auto metrics =
      METRICS_REGISTRY().read([](const MetricsRegistry& registry) { return registry.to_json(); });
  EXPECT_EQ(metrics["test_queue"].dump(), R"({"enqueued":5,"dropped":0})");
  EXPECT_EQ(metrics["test_idle"].dump(), "{}");
}

TEST(RegisterMetrics, InsertsIntoTheGivenRegistryAndLogsKeysInOrder) {
  log::LogCapture capture;
  QueueMetrics first;
  QueueMetrics second;
  // Keys are logged in the order given, not sorted, so b_group comes before a_group.
  const std::array records{RegisteredMetric{"b_group", MetricsRegistryEntry(first)},
                           RegisteredMetric{"a_group", MetricsRegistryEntry(second)}};
  MetricsRegistry registry;

  register_metrics(registry, records);

  EXPECT_THAT(messages_containing(capture, "Registered the following metrics keys"),
              ::testing::ElementsAre("Registered the following metrics keys: b_group a_group"));
  // The counter is incremented after insertion yet still shows in to_json, because the entry reads
  // the object it was built from.
  second.dropped.increment();
  EXPECT_EQ(registry.to_json()["a_group"].dump(), R"({"enqueued":0,"dropped":1})");
}

TEST(RegisterMetricsDeathTest, ADuplicateKeyStopsTheProcess) {
  QueueMetrics first;
  IdleMetrics second;
  const std::array records{RegisteredMetric{"shared_key", MetricsRegistryEntry(first)},
                           RegisteredMetric{"shared_key", MetricsRegistryEntry(second)}};
  MetricsRegistry registry;
  EXPECT_DEATH(register_metrics(registry, records),
               "Duplicate metrics registration for key shared_key");
}

TEST(MetricsRegistry, AnEmptyGroupStaysAnUnsuffixedEmptyObjectThroughPostProcessing) {
  IdleMetrics idle;
  MetricsRegistry registry;
  registry.insert({"idle", MetricsRegistryEntry(idle)});

  const nlohmann::ordered_json serialized = registry.to_json();
  EXPECT_EQ(serialized.dump(), R"({"idle":{}})");
  // The suffix goes only on keys of non-object values, so the empty group's key stays bare.
  EXPECT_EQ(postprocess_metrics(serialized, 1000, "|ST[hostname:h]").dump(), R"({"idle":{}})");
}

}  // namespace
}  // namespace zv::circonus
