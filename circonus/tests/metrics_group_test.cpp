/*
 * Tests serialize_group and the compile-time check detail::fields_match_declaration on small
 * groups. Values come out in the order of each struct's fields() table, gauges as floats and an
 * unmarked SinceGauge as null. The static_asserts prove that tables which leave out, reorder,
 * repeat or leave unnamed a member are rejected, and that tables mixing counters and gauges in
 * declaration order are accepted.
 */
#include "circonus/src/metrics_group.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

namespace zv::circonus {
namespace {

// Field names deliberately out of alphabetical order: the output must follow the struct.
struct ShuffledNames {
  U64Metric zeta;
  U64Metric alpha;
  U64Metric middle;

  static constexpr auto fields() {
    using Field = MetricField<ShuffledNames>;
    return std::array{
        Field{"zeta", &ShuffledNames::zeta},
        Field{"alpha", &ShuffledNames::alpha},
        Field{"middle", &ShuffledNames::middle},
    };
  }
};

// NoCounters: a group that has nothing to count yet.
struct NoCounters {
  // The empty array is typed explicitly, since std::array{} with no elements cannot deduce an
  // element type.
  static constexpr std::array<MetricField<NoCounters>, 0> fields() { return {}; }
};

TEST(SerializeGroup, WritesEveryCounterUnderItsNameInDeclarationOrder) {
  ShuffledNames group;
  group.zeta.increment(3);
  // The largest uint64 value survives dump() exactly only if the counter is written as an unsigned
  // integer, not as a double or a signed value.
  group.middle.increment(std::numeric_limits<std::uint64_t>::max());
  // The keys follow the table order zeta, alpha, middle, and the counter that was never
  // incremented shows as 0.
  EXPECT_EQ(serialize_group(group).dump(), R"({"zeta":3,"alpha":0,"middle":18446744073709551615})");
}

TEST(SerializeGroup, AGroupWithoutCountersIsAnEmptyObject) {
  EXPECT_EQ(serialize_group(NoCounters{}).dump(), "{}");
}

// CountersAndGauges: counters first, then a gauge of each kind.
struct CountersAndGauges {
  U64Metric passes;
  GaugeMetric backlog;
  SinceGauge last_pass;

  static constexpr auto fields() {
    using Field = MetricField<CountersAndGauges>;
    return std::array{
        Field{"passes", &CountersAndGauges::passes},
        Field{"backlog", &CountersAndGauges::backlog},
        Field{"last_pass", &CountersAndGauges::last_pass},
    };
  }
};

TEST(SerializeGroup, WritesGaugesAsFloatsAndAnUnmarkedSinceGaugeAsNull) {
  CountersAndGauges group;
  group.passes.increment(2);
  group.backlog.set(7);
  // "7.0" shows that the gauge is dumped as a float even when its value is whole.
  EXPECT_EQ(serialize_group(group).dump(), R"({"passes":2,"backlog":7.0,"last_pass":null})");

  group.backlog.set(3);  // a gauge goes down as well
  // The mark is in seconds on the same clock as utils::get_time, 100 s in the past.
  group.last_pass.mark(utils::get_time() - 100);
  const auto written = serialize_group(group);
  EXPECT_TRUE(written.at("backlog").is_number_float());
  EXPECT_EQ(written.at("backlog").get<double>(), 3);
  // Read on the wall clock when serialised: at least the 100 s since the mark.
  EXPECT_GE(written.at("last_pass").get<double>(), 100);
  // This bound fails only if serialising took more than another 100 s.
  EXPECT_LT(written.at("last_pass").get<double>(), 200);
}

TEST(SinceGauge, AnswersTheSecondsFromItsLastMark) {
  SinceGauge gauge;
  // Before any mark there is no answer at all, not zero.
  EXPECT_EQ(gauge.seconds_since(50), std::nullopt);
  gauge.mark(40);
  // 50 − 40 gives 10.
  EXPECT_EQ(gauge.seconds_since(50), 10);
  gauge.mark(48);
  // A later mark replaces the earlier one: 50 − 48 gives 2, and moment() returns that last mark.
  EXPECT_EQ(gauge.seconds_since(50), 2);
  EXPECT_EQ(gauge.moment(), 48);
}

// Tables that disagree with their struct, each of which must fail to build when serialised.
struct MissingField {
  U64Metric a;
  U64Metric b;
  static constexpr auto fields() {
    return std::array{MetricField<MissingField>{"a", &MissingField::a}};
  }
};
struct OutOfOrder {
  U64Metric a;
  U64Metric b;
  static constexpr auto fields() {
    using Field = MetricField<OutOfOrder>;
    return std::array{Field{"b", &OutOfOrder::b}, Field{"a", &OutOfOrder::a}};
  }
};
struct SameMemberTwice {
  U64Metric a;
  U64Metric b;
  static constexpr auto fields() {
    using Field = MetricField<SameMemberTwice>;
    return std::array{Field{"a", &SameMemberTwice::a}, Field{"a2", &SameMemberTwice::a}};
  }
};
struct SameNameTwice {
  U64Metric a;
  U64Metric b;
  static constexpr auto fields() {
    using Field = MetricField<SameNameTwice>;
    return std::array{Field{"a", &SameNameTwice::a}, Field{"a", &SameNameTwice::b}};
  }
};
struct EmptyName {
  U64Metric a;
  static constexpr auto fields() { return std::array{MetricField<EmptyName>{"", &EmptyName::a}}; }
};

// These run at compile time, so a wrong answer breaks the build of the test rather than a test
// run.
static_assert(detail::fields_match_declaration<ShuffledNames>());
static_assert(detail::fields_match_declaration<NoCounters>());
// b is declared but missing from the table.
static_assert(!detail::fields_match_declaration<MissingField>());
static_assert(!detail::fields_match_declaration<OutOfOrder>());
// One member listed under two names, while b is left out.
static_assert(!detail::fields_match_declaration<SameMemberTwice>());
// Two members listed under the same name.
static_assert(!detail::fields_match_declaration<SameNameTwice>());
// An empty name is rejected even when the table otherwise matches.
static_assert(!detail::fields_match_declaration<EmptyName>());
// A table may mix counters and gauges as long as it follows declaration order.
static_assert(detail::fields_match_declaration<CountersAndGauges>());

struct GaugeBeforeItsCounter {
  U64Metric a;
  GaugeMetric b;
  static constexpr auto fields() {
    using Field = MetricField<GaugeBeforeItsCounter>;
    return std::array{Field{"b", &GaugeBeforeItsCounter::b}, Field{"a", &GaugeBeforeItsCounter::a}};
  }
};
// The reversed table is rejected although its two entries have different metric types, so order is
// checked across types.
static_assert(!detail::fields_match_declaration<GaugeBeforeItsCounter>());

}  // namespace
}  // namespace zv::circonus
