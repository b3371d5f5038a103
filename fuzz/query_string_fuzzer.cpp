// Fuzzes the query strings of requests: what parses into name/value pairs is written again
// form-encoded and parses back to the same pairs; the typed lookups the routes make only ever
// answer a value or a rejection.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_targets.hpp"
#include "service/src/httpd/routing/query_string.hpp"
#include "utils/src/url.hpp"

namespace {

using zv::service::httpd::QueryString;

void look_up_typed(const QueryString& query) {
  for (const auto& [name, value] : query.pairs()) {
    (void)query.optional<std::string>(name);
    (void)query.optional<bool>(name);
    (void)query.optional<std::uint32_t>(name);
    (void)query.optional<std::int64_t>(name);
    (void)query.optional<double>(name);
  }
  (void)query.required<std::string>("project");
  (void)query.get_or<std::uint32_t>("limit", 100);
}

}  // namespace

void zv::fuzz::fuzz_query_string(std::string_view input) {
  const auto query = QueryString::parse(input);
  if (!query) {
    return;
  }
  look_up_typed(*query);
  const std::string written = zv::utils::url_helpers::form_urlencode(query->pairs());
  const auto again = QueryString::parse(written);
  if (!again) {
    property_failed("written pairs do not parse", written);
  }
  if (again->pairs() != query->pairs()) {
    property_failed("written pairs parse to other pairs", written);
  }
}
