/*
 * Converts aggregate values to a single scalar or to a double, and renders them as short
 * diagnostic text. scalar_of finds the scalar inside a plain scalar, a ZeroOrOne or a Min list
 * without copying; to_scalar copies it out, and to_f64 passes it through the number conversion.
 * The render overloads each append one shape to a shared string, cutting lists after eight
 * entries. debug_string prefixes the fold kind's display name, and its output also fills the error
 * text for values with no scalar.
 */
#include "crdb/src/aggregation_response/aggregate_value.hpp"

#include <limits>

#include "crdb/src/errors.hpp"

#include <fmt/format.h>

namespace zv::crdb {
namespace {

// Entries of a list shown in a diagnostic; a histogram may hold thousands.
constexpr std::size_t max_rendered_entries = 8;

void render(std::string& out, const ScalarAggregateValue& value) {
  std::visit(
      [&out](const auto& scalar) {
        using S = std::decay_t<decltype(scalar)>;
        if constexpr (std::is_same_v<S, IntegerValue>) {
          out += fmt::format("IntegerValue({})", scalar.value);
        } else if constexpr (std::is_same_v<S, FloatValue>) {
          out += fmt::format("FloatValue({})", scalar.value);
        } else {
          // {:?} writes the text quoted and escaped, so a quote inside a value cannot blur where
          // it ends.
          out += fmt::format("StringValue({:?})", scalar.value);
        }
      },
      value);
}

void render(std::string& out, const ZeroOrOne& value) {
  if (!value.one) {
    out += "Zero";
    return;
  }
  out += "One(";
  render(out, *value.one);
  out += ')';
}

void render(std::string& out, const HistogramValue& value) {
  out += fmt::format("({:?}, {})", value.label, value.count);
}

void render(std::string& out, const DistributionValue& value) {
  out += fmt::format("({:?}, {})", value.value, value.rows);
}

void render(std::string& out, const Bin& bin) {
  out += fmt::format("({}, {}, {})", bin.start, bin.end, bin.count);
}

template <class T>
void render(std::string& out, const std::vector<T>& items) {
  out += '[';
  // With ten entries, the first eight are rendered, followed by ", ... 2 more".
  for (std::size_t i = 0; i < items.size() && i < max_rendered_entries; ++i) {
    if (i > 0) {
      out += ", ";
    }
    render(out, items[i]);
  }
  if (items.size() > max_rendered_entries) {
    out += fmt::format(", ... {} more", items.size() - max_rendered_entries);
  }
  out += ']';
}

void render(std::string& out, const HistogramAggregateValue& value) {
  render(out, value.values);
}

void render(std::string& out, const DistributionAggregateValue& value) {
  out += fmt::format("{{keys: {}, vals: ", value.keys);
  render(out, value.vals);
  out += '}';
}

void render(std::string& out, const RangeAggregateValue& value) {
  out += fmt::format("{{start: {}, end: {}}}", value.start, value.end);
}

void render(std::string& out, const BinAggregateValue& value) {
  render(out, value.bins);
}

InvalidFormError not_scalar(const AggregateValue& value) {
  return InvalidFormError{"conversion to ScalarAggregateValue not available for " +
                          debug_string(value)};
}

// The scalar inside `value`, without copying it.
Result<const ScalarAggregateValue*> scalar_of(const AggregateValue& value) {
  // Returns a pointer into value, valid only as long as value lives. Zero and an empty Min fail,
  // as do histograms, distributions, ranges and bins.
  if (const auto* scalar = std::get_if<ScalarAggregateValue>(&value.data)) {
    return scalar;
  }
  if (const auto* zero_or_one = std::get_if<ZeroOrOne>(&value.data)) {
    if (zero_or_one->one) {
      return &*zero_or_one->one;
    }
    return fail(not_scalar(value));
  }
  if (const auto* min = std::get_if<std::vector<ScalarAggregateValue>>(&value.data)) {
    if (!min->empty()) {
      return &min->front();
    }
    return fail(InvalidFormError{"Min aggregate without values has no ScalarAggregateValue"});
  }
  return fail(not_scalar(value));
}

// Float to integer as a saturating cast: negatives give 0, values past the range the largest.
std::uint64_t saturating_u64(double x) {
  constexpr double two_to_64 = 18446744073709551616.0;
  // Written as !(x > 0) so that NaN gives 0, just as zero and negatives do.
  if (!(x > 0)) {
    return 0;
  }
  // 2^64 is exact as a double, and casting any value at or above it to uint64_t would be
  // undefined, so such values saturate instead.
  if (x >= two_to_64) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(x);
}

}  // namespace

Result<ScalarAggregateValue> to_scalar(const AggregateValue& value) {
  return *ZV_TRY(scalar_of(value));
}

Result<double> to_f64(const ScalarAggregateValue& value) {
  if (const auto* number = std::get_if<FloatValue>(&value)) {
    return number->value;
  }
  if (const auto* integer = std::get_if<IntegerValue>(&value)) {
    const auto x = static_cast<double>(integer->value);
    // Round-trips through the double: 2^53 + 1 = 9007199254740993 becomes 9007199254740992.0,
    // which converts back to a different integer and is refused, while 2^53 passes.
    if (saturating_u64(x) != integer->value) {
      return fail(InvalidFormError{"ScalarAggregateValue cannot losslessly be converted to f64"});
    }
    return x;
  }
  return fail(InvalidFormError{"String ScalarAggregateValue cannot be converted to float"});
}

Result<double> to_f64(const AggregateValue& value) {
  return to_f64(*ZV_TRY(scalar_of(value)));
}

std::string debug_string(const ScalarAggregateValue& value) {
  std::string out;
  render(out, value);
  return out;
}

std::string debug_string(const AggregateValue& value) {
  std::string out(display_name(value.kind));
  out += '(';
  std::visit([&out](const auto& data) { render(out, data); }, value.data);
  out += ')';
  return out;
}

}  // namespace zv::crdb
