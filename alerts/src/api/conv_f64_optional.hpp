#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "utils/src/error.hpp"

namespace zanvil::alerts::api {

// An optional query parameter that holds a number as text: absent stays absent; decimal
// notation with an optional sign, fraction and exponent, and the "inf", "infinity" and "NaN"
// forms (any case) are that number; anything else is alert_errors::InvalidArgError with the
// parameter's name and the reason "Not a valid float".
zv::Result<std::optional<double>> conv_f64_optional(std::string_view param_name,
                                                    const std::optional<std::string>& value);

}  // namespace zanvil::alerts::api
