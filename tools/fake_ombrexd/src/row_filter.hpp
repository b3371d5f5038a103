#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "crdb/src/request/filter.hpp"
#include "tools/fake_ombrexd/src/column_view.hpp"
#include "tools/fake_ombrexd/src/filter_plan.hpp"
#include "utils/src/error.hpp"

namespace re2 {
class RE2;
}

namespace zv::fake_ombrexd {

// RowFilter: the row-by-row conditions of a query, compiled against one table. A condition on
// a text column is decided once per dictionary value, so checking a row is a table look-up;
// conditions on integer columns compare numbers (or, for the text operators, the decimal
// text). Every operator is false on a value that is not set, and its negation ("not-equal",
// "not-contains", "inverse-regular-expression", "is-not-set") true.
class RowFilter {
 public:
  // Fails (an invalid-query ApiError) on an unknown column, a regular expression that does
  // not compile, or a non-number compared with an integer column.
  static Result<RowFilter> compile(std::span<const ColumnFilter> filters, const ColumnSet& columns);

  bool empty() const { return text_conditions_.empty() && int_conditions_.empty(); }
  bool matches(std::size_t row) const;

 private:
  // TextCondition: the verdict for each code of the column's dictionary.
  struct TextCondition {
    const ColumnView* column;
    std::vector<std::uint8_t> verdicts;
  };
  // IntCondition: a condition checked on each row's number.
  struct IntCondition {
    const ColumnView* column;
    crdb::FilterOp op;
    std::uint64_t number = 0;  // the comparison operators
    std::string text;          // "contains" and "not-contains"
    std::shared_ptr<const re2::RE2> regex;
  };

  static Result<TextCondition> text_condition(const ColumnView& column, const crdb::Filter& filter);
  static Result<IntCondition> int_condition(const ColumnView& column, const crdb::Filter& filter);
  static bool holds(const IntCondition& condition, std::uint64_t value);

  std::vector<TextCondition> text_conditions_;
  std::vector<IntCondition> int_conditions_;
};

}  // namespace zv::fake_ombrexd
