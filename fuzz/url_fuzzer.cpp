// Fuzzes the URL type every location goes through (headers, configuration, handshakes): a URL
// that parses is already normalised, so its text parses again to the same URL; resolving a
// reference against a base gives a URL that does the same; and a path segment added to a URL is
// written so that it decodes back to itself.

#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_targets.hpp"
#include "utils/src/url.hpp"

namespace {

using zv::utils::Url;

void check_normalised(const Url& url, std::string_view what) {
  const auto again = Url::parse(url.str());
  if (!again) {
    zv::fuzz::property_failed(what, url.str() + "\n" + again.error().message());
  }
  if (*again != url || again->host() != url.host() || again->path() != url.path() ||
      again->query() != url.query() || again->port() != url.port()) {
    zv::fuzz::property_failed(what, url.str() + "\n" + again->str());
  }
}

const Url& base() {
  static const Url url = *Url::parse("https://user@Query.Example:8443/a/b/c?x=1");
  return url;
}

}  // namespace

void zv::fuzz::fuzz_url(std::string_view input) {
  if (const auto url = Url::parse(input)) {
    check_normalised(*url, "a parsed URL does not read back the same");
  }
  if (const auto joined = base().join(input)) {
    check_normalised(*joined, "a resolved reference does not read back the same");
  }
  Url extended = base();
  zv::utils::url_helpers::add_path_segments(extended, {input});
  const std::string& path = extended.path();
  const std::string encoded = path.substr(path.rfind('/') + 1);
  if (zv::utils::url_helpers::percent_decode(encoded) != input) {
    property_failed("an added path segment does not decode to itself", extended.str());
  }
  check_normalised(extended, "a URL with an added segment does not read back the same");
}
