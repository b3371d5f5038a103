#include "service/src/database/database_url.hpp"

#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace zv::service {
namespace {

TEST(RedactDatabaseUrl, HidesEveryPasswordAndKeepsWhereTheDatabaseIs) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"postgresql://alerts:s3cret@db.example:5432/alerts",
       "postgresql://alerts:<redacted>@db.example:5432/alerts"},
      {"postgres://alerts:s3cret@db.example/alerts",
       "postgres://alerts:<redacted>@db.example/alerts"},
      // An '@' inside the password: the host starts after the last one of the authority.
      {"postgresql://alerts:a@b:c@db/alerts", "postgresql://alerts:<redacted>@db/alerts"},
      {"postgresql://alerts:@db/alerts", "postgresql://alerts:<redacted>@db/alerts"},
      {"postgresql://alerts@db/alerts?password=s3cret&sslmode=require",
       "postgresql://alerts@db/alerts?password=<redacted>&sslmode=require"},
      {"postgresql://db/alerts?sslmode=require&password=s3cret",
       "postgresql://db/alerts?sslmode=require&password=<redacted>"},
      {"postgresql://u:one@db/alerts?password=two",
       "postgresql://u:<redacted>@db/alerts?password=<redacted>"},
      {"host=db dbname=alerts password=s3cret user=u",
       "host=db dbname=alerts password=<redacted> user=u"},
      {"host=db password='with space' user=u", "host=db password=<redacted> user=u"},
      {"password='it\\'s' host=db", "password=<redacted> host=db"},
      // No password anywhere: unchanged, including an '@' in the path or query.
      {"postgresql://alerts@db/alerts", "postgresql://alerts@db/alerts"},
      {"postgresql://db/alerts?application_name=a@b",
       "postgresql://db/alerts?application_name=a@b"},
      {"postgresql:///alerts?host=/run/postgresql", "postgresql:///alerts?host=/run/postgresql"},
      // A parameter whose name only ends in "password" is another parameter.
      {"postgresql://db/alerts?notpassword=x", "postgresql://db/alerts?notpassword=x"},
      {"", ""},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(redact_database_url(url), expected) << url;
  }
}

}  // namespace
}  // namespace zv::service
