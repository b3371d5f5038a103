#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tools/fake_ombrexd/src/column_view.hpp"

namespace zv::fake_ombrexd {

// The separator between the factor values of a group key, and the escape character that keeps
// a separator inside a value apart from one between values.
inline constexpr char kGroupKeySeparator = '|';
inline constexpr char kGroupKeyEscape = '\\';

// The key of a group as answers print it: "*" without grouping columns; with one, the value as
// text; with several, the values in the order of the query's `group`, joined by "|", where a
// "|" or "\" inside a value is preceded by "\". An unset value prints as "".
std::string render_group_key(std::span<const ColumnView* const> factors,
                             std::span<const std::uint64_t> key);

}  // namespace zv::fake_ombrexd
