/*
 * Compiles a query's column filters into per-row checks and applies them. compile() routes each
 * filter by column kind. A text filter becomes a verdict byte per dictionary code, computed once
 * with text_holds(). An integer filter keeps its operand, and holds() compares it on each row.
 * Negated operators are evaluated as their positive form and the result is flipped, so unset
 * values fail every positive test and pass every negation. matches() requires every condition and
 * stops at the first failure; with no conditions, every row matches.
 */
#include "tools/fake_ombrexd/src/row_filter.hpp"

#include <string_view>

#include "tools/fake_ombrexd/src/api_error.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

namespace zv::fake_ombrexd {
namespace {

using crdb::FilterOp;

std::string value_text(const crdb::ElementalValue& value) {
  // A numeric operand is turned into decimal text so it can be compared with text values or used
  // as a pattern.
  if (const auto* number = std::get_if<std::uint64_t>(&value)) {
    return fmt::format("{}", *number);
  }
  return std::get<std::string>(value);
}

bool is_negation(FilterOp op) {
  return op == FilterOp::NotEqual || op == FilterOp::NotContains ||
         op == FilterOp::InverseRegularExpression || op == FilterOp::IsNotSet;
}

// The operator a negation negates; the others are their own.
FilterOp positive(FilterOp op) {
  switch (op) {
    case FilterOp::NotEqual:
      return FilterOp::Equal;
    case FilterOp::NotContains:
      return FilterOp::Contains;
    case FilterOp::InverseRegularExpression:
      return FilterOp::RegularExpression;
    case FilterOp::IsNotSet:
      return FilterOp::IsSet;
    default:
      return op;
  }
}

Result<std::shared_ptr<const re2::RE2>> compile_regex(const std::string& column,
                                                      const std::string& pattern) {
  RE2::Options options;
  // With RE2's logging off, a bad pattern is not printed; its error text goes into the returned
  // ApiError instead.
  options.set_log_errors(false);
  // The compiled expression is held by shared_ptr so that copies of a condition share it.
  auto regex = std::make_shared<const re2::RE2>(pattern, options);
  if (!regex->ok()) {
    return fail(ApiError::invalid_query(fmt::format(
        "invalid regular expression \"{}\" for column '{}': {}", pattern, column, regex->error())));
  }
  return regex;
}

// Whether a set text value satisfies a positive operator.
bool text_holds(FilterOp op, std::string_view value, std::string_view operand,
                const re2::RE2* regex) {
  switch (op) {
    case FilterOp::IsSet:
      return true;
    case FilterOp::Equal:
      return value == operand;
    case FilterOp::Contains:
      return value.find(operand) != std::string_view::npos;
    case FilterOp::RegularExpression:
      // PartialMatch succeeds on a match anywhere in the value; only ^ and $ in the pattern anchor
      // it.
      return RE2::PartialMatch(value, *regex);
    case FilterOp::AtLeast:
      // The ordering operators compare text bytewise, so "10" is less than "9".
      return value >= operand;
    case FilterOp::GreaterThan:
      return value > operand;
    case FilterOp::AtMost:
      return value <= operand;
    case FilterOp::LessThan:
      return value < operand;
    // Negated operators never arrive here, because callers map them to their positive form first.
    default:
      return false;
  }
}

}  // namespace

Result<RowFilter> RowFilter::compile(std::span<const ColumnFilter> filters,
                                     const ColumnSet& columns) {
  RowFilter compiled;
  for (const ColumnFilter& filter : filters) {
    // An unknown column fails the whole compile through ZV_TRY.
    const ColumnView* column = ZV_TRY(columns.find(filter.column));
    if (column->kind() == ColumnKind::String) {
      auto condition = ZV_TRY(text_condition(*column, filter.filter));
      compiled.text_conditions_.push_back(std::move(condition));
    } else {
      auto condition = ZV_TRY(int_condition(*column, filter.filter));
      compiled.int_conditions_.push_back(std::move(condition));
    }
  }
  return compiled;
}

bool RowFilter::matches(std::size_t row) const {
  for (const TextCondition& condition : text_conditions_) {
    // A text column's key for a row is its dictionary code, used directly as an index into the
    // verdicts.
    if (condition.verdicts[condition.column->key(row)] == 0) {
      return false;
    }
  }
  for (const IntCondition& condition : int_conditions_) {
    if (!holds(condition, condition.column->key(row))) {
      return false;
    }
  }
  return true;
}

Result<RowFilter::TextCondition> RowFilter::text_condition(const ColumnView& column,
                                                           const crdb::Filter& filter) {
  // Only the positive operator is evaluated here; the negation is applied to each code's verdict
  // below.
  const FilterOp op = positive(filter.op);
  const std::string operand = value_text(filter.val);
  std::shared_ptr<const re2::RE2> regex;
  if (op == FilterOp::RegularExpression) {
    regex = ZV_TRY(compile_regex(column.name(), operand));
  }
  const StringDictionary& dictionary = *column.dictionary();
  TextCondition condition{&column, std::vector<std::uint8_t>(dictionary.size())};
  for (std::uint32_t code = 0; code < dictionary.size(); ++code) {
    // Code kUnset never satisfies a positive operator, so not-equal "x" is true for an unset
    // value.
    const bool set = code != StringDictionary::kUnset;
    const bool holds = set && text_holds(op, dictionary.value(code), operand, regex.get());
    // Comparing the two booleans with != flips the verdict only for a negated operator: a value
    // failing contains under not-contains gets 1.
    condition.verdicts[code] = holds != is_negation(filter.op) ? 1 : 0;
  }
  return condition;
}

Result<RowFilter::IntCondition> RowFilter::int_condition(const ColumnView& column,
                                                         const crdb::Filter& filter) {
  // The original operator is stored; holds() maps it to its positive form and flips the result at
  // the end.
  IntCondition condition{.column = &column, .op = filter.op};
  switch (positive(filter.op)) {
    case FilterOp::IsSet:
      break;
    case FilterOp::Contains:
      condition.text = value_text(filter.val);
      break;
    case FilterOp::RegularExpression: {
      auto regex = ZV_TRY(compile_regex(column.name(), value_text(filter.val)));
      condition.regex = std::move(regex);
      break;
    }
    default: {
      // Equal and the ordering operators, with their negations, need an integer operand; anything
      // else fails here.
      const std::uint64_t number = ZV_TRY(filter_integer(column.name(), filter.val));
      condition.number = number;
      break;
    }
  }
  return condition;
}

bool RowFilter::holds(const IntCondition& condition, std::uint64_t value) {
  const FilterOp op = positive(condition.op);
  bool result = false;
  // kUnsetInt marks a missing value; result stays false, which the final flip turns true for
  // negations.
  if (value != kUnsetInt) {
    switch (op) {
      case FilterOp::Contains:
      case FilterOp::RegularExpression: {
        // The text operators test an integer's decimal digits: 1234 contains "23".
        const fmt::format_int digits(value);
        result = text_holds(op, std::string_view(digits.data(), digits.size()), condition.text,
                            condition.regex.get());
        break;
      }
      case FilterOp::IsSet:
        result = true;
        break;
      case FilterOp::Equal:
        result = value == condition.number;
        break;
      case FilterOp::AtLeast:
        result = value >= condition.number;
        break;
      case FilterOp::GreaterThan:
        result = value > condition.number;
        break;
      case FilterOp::AtMost:
        result = value <= condition.number;
        break;
      case FilterOp::LessThan:
        result = value < condition.number;
        break;
      default:
        break;
    }
  }
  return result != is_negation(condition.op);
}

}  // namespace zv::fake_ombrexd
