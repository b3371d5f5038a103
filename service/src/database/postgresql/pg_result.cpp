/*
 * Wraps one libpq result, freed by PQclear through the Clear deleter, and reads its cells from
 * PostgreSQL's text output. text and optional_text give the raw bytes, while real, integer and
 * boolean parse the whole cell and turn text that does not parse into an error naming the column.
 */
#include "service/src/database/postgresql/pg_result.hpp"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>
#include <libpq-fe.h>

namespace zv::service::postgresql {
namespace {

Error not_a(std::string_view type, std::string_view text, int column) {
  // {:?} prints the text quoted and escaped, so empty or odd values stay visible in the message.
  return Error(fmt::format("column {} holds {:?}, not {}", column, text, type));
}

}  // namespace

void PgResult::Clear::operator()(pg_result* result) const {
  PQclear(result);
}

PgResult::PgResult(pg_result* result) : result_(result) {}

int PgResult::rows() const {
  return PQntuples(result_.get());
}

int PgResult::columns() const {
  return PQnfields(result_.get());
}

std::int64_t PgResult::affected_rows() const {
  const char* count = PQcmdTuples(result_.get());
  // PQcmdTuples gives an empty string for statements that report no count, and that reads here as
  // 0.
  return count[0] == '\0' ? 0 : std::strtoll(count, nullptr, 10);
}

bool PgResult::is_null(int row, int column) const {
  return PQgetisnull(result_.get(), row, column) == 1;
}

std::string_view PgResult::text(int row, int column) const {
  // A null cell reads as empty text, so callers tell null apart with is_null; the view lives only
  // as long as this result.
  return {PQgetvalue(result_.get(), row, column),
          static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
}

std::optional<std::string> PgResult::optional_text(int row, int column) const {
  if (is_null(row, column)) {
    return std::nullopt;
  }
  return std::string(text(row, column));
}

Result<double> PgResult::real(int row, int column) const {
  const std::string_view value = text(row, column);
  // float8 text output is the shortest text that reads back to the same double.
  double parsed = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  // The whole cell must parse: "1.5x" stops before the x and falls through.
  if (error == std::errc() && end == value.data() + value.size()) {
    return parsed;
  }
  // The three non-finite spellings are read through strtod when from_chars did not take them
  // whole.
  if (value == "Infinity" || value == "-Infinity" || value == "NaN") {
    return std::strtod(std::string(value).c_str(), nullptr);
  }
  return fail(not_a("a number", value, column));
}

Result<std::int64_t> PgResult::integer(int row, int column) const {
  const std::string_view value = text(row, column);
  std::int64_t parsed = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  // Rejects partial parses such as "42.0", which stops at the dot, and values beyond int64, which
  // from_chars reports as out of range.
  if (error != std::errc() || end != value.data() + value.size()) {
    return fail(not_a("an integer", value, column));
  }
  return parsed;
}

Result<bool> PgResult::boolean(int row, int column) const {
  const std::string_view value = text(row, column);
  // PostgreSQL prints bool as t or f; any other text is an error.
  if (value == "t") {
    return true;
  }
  if (value == "f") {
    return false;
  }
  return fail(not_a("a boolean", value, column));
}

}  // namespace zv::service::postgresql
