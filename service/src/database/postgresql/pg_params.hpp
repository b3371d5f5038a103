#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::service::postgresql {

// PgParams: the values bound to a statement's $1, $2, ... in order, each as PostgreSQL reads it
// from text (doubles in the shortest form that reads back the same); values are never spliced
// into SQL.
class PgParams {
 public:
  PgParams& text(std::string_view value);
  PgParams& real(double value);
  PgParams& integer(std::int64_t value);
  PgParams& boolean(bool value);
  PgParams& null();
  PgParams& optional_text(const std::optional<std::string>& value);
  PgParams& optional_real(const std::optional<double>& value);

  std::size_t size() const { return values_.size(); }
  // A text value held a NUL byte: libpq takes values as C strings and PostgreSQL text cannot
  // hold one, so such a statement must not run (it would see a shortened value).
  bool holds_nul() const { return holds_nul_; }
  // The values as libpq takes them: null pointers for SQL NULL. Valid while this object is.
  std::vector<const char*> pointers() const;

 private:
  std::vector<std::optional<std::string>> values_;
  bool holds_nul_ = false;
};

}  // namespace zv::service::postgresql
