/*
 * Checks conv_f64_optional, which turns an optional query text into an optional double. Absent
 * text stays absent, and any decimal or infinity spelling reads as its nearest double. Any other
 * text fails with an InvalidArgError whose message names the parameter.
 */
#include "alerts/src/api/conv_f64_optional.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "alerts/src/alert_errors.hpp"

#include <gtest/gtest.h>

namespace zanvil::alerts::api {
namespace {

TEST(ConvF64Optional, AbsentStaysAbsentAndNumbersInAnyDecimalFormRead) {
  // The outer result tells success, and the inner optional tells whether the parameter was given,
  // hence the double dereference below.
  EXPECT_EQ(conv_f64_optional("start_time", std::nullopt).value(), std::nullopt);
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<std::string, double> cases[] = {
      {"1700000000", 1700000000},
      {"1700000000.25", 1700000000.25},
      {"-3", -3},
      {"+3", 3},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"inf", inf},
      {"-Infinity", -inf},
      {"+inf", inf},
      {"1e400", inf},  // past the largest double: its nearest value
      {"1e-400", 0},
  };
  for (const auto& [text, expected] : cases) {
    const auto value = conv_f64_optional("start_time", text);
    ASSERT_TRUE(value.has_value()) << text << ": " << value.error().debug();
    ASSERT_TRUE(value->has_value()) << text;
    // Exact equality holds because each text and its literal round to the same nearest double.
    EXPECT_EQ(**value, expected) << text;
  }
  // NaN is checked apart, since it never compares equal, not even to itself.
  const auto nan = conv_f64_optional("start_time", std::string("NaN"));
  ASSERT_TRUE(nan.has_value() && nan->has_value());
  EXPECT_TRUE(std::isnan(**nan));
}

TEST(ConvF64Optional, AnythingElseIsAnInvalidArgumentNamingTheParameter) {
  for (const std::string text :
       {"", "abc", "12abc", " 12", "12 ", "+-1", "--1", "0x10", "1,5", "nan(1)", "e5", "+"}) {
    const auto value = conv_f64_optional("end_time", text);
    ASSERT_FALSE(value.has_value()) << text;
    const auto* invalid = value.error().find<alert_errors::InvalidArgError>();
    ASSERT_NE(invalid, nullptr) << text;
    EXPECT_EQ(value.error().message(), "invalid argument end_time value 'Not a valid float'");
  }
}

}  // namespace
}  // namespace zanvil::alerts::api
