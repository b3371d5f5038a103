#include "service/src/database/postgresql/pg_params.hpp"

#include <fmt/format.h>

namespace zv::service::postgresql {

PgParams& PgParams::text(std::string_view value) {
  holds_nul_ = holds_nul_ || value.find('\0') != std::string_view::npos;
  values_.emplace_back(std::string(value));
  return *this;
}

PgParams& PgParams::real(double value) {
  values_.emplace_back(fmt::format("{}", value));
  return *this;
}

PgParams& PgParams::integer(std::int64_t value) {
  values_.emplace_back(fmt::format("{}", value));
  return *this;
}

PgParams& PgParams::boolean(bool value) {
  values_.emplace_back(value ? "t" : "f");
  return *this;
}

PgParams& PgParams::null() {
  values_.emplace_back(std::nullopt);
  return *this;
}

PgParams& PgParams::optional_text(const std::optional<std::string>& value) {
  return value ? text(*value) : null();
}

PgParams& PgParams::optional_real(const std::optional<double>& value) {
  return value ? real(*value) : null();
}

std::vector<const char*> PgParams::pointers() const {
  std::vector<const char*> pointers;
  pointers.reserve(values_.size());
  for (const auto& value : values_) {
    pointers.push_back(value ? value->c_str() : nullptr);
  }
  return pointers;
}

}  // namespace zv::service::postgresql
