#include "service/src/auth/location_validation.hpp"

#include <string>

#include "utils/src/json/json_reader.hpp"

#include <gtest/gtest.h>

namespace zv::service {
namespace {

Config config_from(std::string_view text) {
  return json::read_document(text, Config::read).value();
}

TEST(LocationValidation, AllowsPatternHostsAndKnownQueryServersOnly) {
  client::OmbrexdSessionCache known;
  known.ombrexds.emplace(utils::Url::parse("http://known.example:8080/").value(),
                         client::Ombrexd{.session_token = "t", .last_login_time = {}});
  const SharedSessionCache session_cache(known);

  struct Case {
    std::string config;
    std::string location;
    bool allowed;
  };
  const std::string with_pattern = R"({"locations_allowed": ["^allowed\\.example$"]})";
  for (const Case& c : {
           Case{"{}", "http://known.example:8080", true},
           Case{"{}", "HTTP://Known.Example:8080/", true},
           Case{"{}", "http://known.example:8080/other", false},
           Case{"{}", "http://known.example:9090/", false},
           Case{"{}", "http://allowed.example/", false},
           Case{with_pattern, "https://allowed.example/any/path", true},
           Case{with_pattern, "https://not-allowed.example.org/", false},
           Case{with_pattern, "http://known.example:8080/", true},
           Case{with_pattern, "file:///srv/qs", false},
           Case{R"({"location_header_validation": false})", "http://anywhere.example/", true},
           Case{R"({"location_header_validation": false})", "file:///srv/qs", true},
       }) {
    const auto location = utils::Url::parse(c.location).value();
    EXPECT_EQ(is_allowed_location(config_from(c.config), session_cache, location), c.allowed)
        << c.config << " " << c.location;
  }
}

}  // namespace
}  // namespace zv::service
