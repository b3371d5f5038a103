#include "service/src/descriptor/descriptor.hpp"

#include <sys/stat.h>

#include "testsupport/src/scoped_env.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "utils/src/error_kinds.hpp"

#include <gtest/gtest.h>

namespace zv::service {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

std::string descriptor_json(std::string_view server, std::string_view secret = "s3cret") {
  return fmt::format(
      R"({{"name":"alerts","server":"{}","secret":"{}","resource":"/api/alerts","proxy":true,"enabled":false}})",
      server, secret);
}

TEST(Descriptor, ServerUrlGivesHostAndPort) {
  const std::tuple<std::string_view, std::string_view, int> cases[] = {
      {"http://localhost:6456", "localhost", 6456},
      {"https://svc.example.com", "svc.example.com", 443},
      {"http://svc", "svc", 80},
  };
  for (const auto& [server, host, port] : cases) {
    DescriptorFile file{
        .name = "alerts", .server = std::string(server), .secret = "x", .resource = "/api/alerts"};
    const auto descriptor = Descriptor::from_file(file);
    ASSERT_TRUE(descriptor) << server;
    EXPECT_EQ(descriptor->host(), host);
    EXPECT_EQ(descriptor->port(), port);
  }
  DescriptorFile no_port{.server = "unknown://svc/"};
  EXPECT_EQ(Descriptor::from_file(no_port).error().message(),
            "invalid argument server value 'unknown://svc/'");
  DescriptorFile no_host{.server = "file:///x"};
  EXPECT_TRUE(Descriptor::from_file(no_host).error().is<utils::InvalidArgError>());
  DescriptorFile garbage{.server = "not a url"};
  EXPECT_FALSE(Descriptor::from_file(garbage));
}

TEST(Descriptor, EtcDirectoryWinsAndMalformedFilesAreSkipped) {
  TempDir dir;
  ScopedEnv no_override("ZANVIL_SERVICE_DESCRIPTOR_PATH", std::nullopt);
  ScopedEnv varpath("ZANVIL_SERVICE_DESCRIPTOR_VARPATH", (dir / "run").string());
  dir.write("run/alerts.json", descriptor_json("http://runtime:1"));
  // /etc/ombrexd/services.d/ is searched first; it has no descriptor on this machine, so the
  // run-time one is found.
  if (std::filesystem::exists("/etc/ombrexd/services.d/alerts.json")) {
    GTEST_SKIP() << "a real descriptor is installed on this machine";
  }
  EXPECT_EQ(Descriptor::load("alerts").value().host(), "runtime");

  dir.write("run/alerts.json", R"({"name":"alerts"})");
  const auto missing = Descriptor::load("alerts");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no such descriptor not found");
}

TEST(Descriptor, OverridePathIsTheOnlyPlaceLookedAt) {
  TempDir dir;
  ScopedEnv override_path("ZANVIL_SERVICE_DESCRIPTOR_PATH", (dir / "mine.json").string());
  ScopedEnv varpath("ZANVIL_SERVICE_DESCRIPTOR_VARPATH", (dir / "run").string());
  dir.write("run/alerts.json", descriptor_json("http://runtime:1"));
  EXPECT_FALSE(Descriptor::load("alerts"));
  dir.write("mine.json", descriptor_json("http://override:2"));
  EXPECT_EQ(Descriptor::load("alerts").value().host(), "override");
}

TEST(Descriptor, GenerateWritesAPrivateFileThatLoadsBack) {
  TempDir dir;
  const auto target = dir / "nested" / "dir" / "alerts.json";
  ScopedEnv override_path("ZANVIL_SERVICE_DESCRIPTOR_PATH", target.string());
  const Descriptor generated = Descriptor::generate("alerts", 6456).value();
  EXPECT_EQ(generated.server(), "http://localhost:6456");
  EXPECT_EQ(generated.resource(), "/api/alerts");
  EXPECT_EQ(generated.port(), 6456);

  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  const auto on_disk = json::read_document(testing::read_file(target), DescriptorFile::read);
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->secret.size(), 30u);
  EXPECT_TRUE(on_disk->proxy);
  EXPECT_TRUE(on_disk->enabled);

  // The file is found again, with the same secret.
  const Descriptor loaded = Descriptor::load("alerts").value();
  const HmacChallenge challenge = generated.generate_hmac_challenge();
  EXPECT_TRUE(loaded.valid_hmac(challenge.nonce, challenge.hmac));
}

TEST(Descriptor, GenerateFailsWhenTheDirectoryCannotBeMade) {
  TempDir dir;
  const auto blocker = dir.write("blocker", "");
  ScopedEnv override_path("ZANVIL_SERVICE_DESCRIPTOR_PATH", (blocker / "alerts.json").string());
  const auto generated = Descriptor::generate("alerts", 6456);
  ASSERT_FALSE(generated);
  EXPECT_EQ(generated.error().message(), "mkdir -p \"" + blocker.string() + "\"");
}

TEST(Descriptor, HmacCheck) {
  DescriptorFile file{.server = "http://h:1", .secret = "key"};
  const Descriptor descriptor = Descriptor::from_file(file).value();
  // HMAC-SHA256("key", "The quick brown fox jumps over the lazy dog")
  const std::string nonce = "The quick brown fox jumps over the lazy dog";
  const std::string hmac = "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8";
  std::string upper = hmac;
  std::ranges::transform(upper, upper.begin(), ::toupper);
  EXPECT_TRUE(descriptor.valid_hmac(nonce, hmac));
  EXPECT_TRUE(descriptor.valid_hmac(nonce, upper));
  EXPECT_FALSE(descriptor.valid_hmac(nonce + ".", hmac));
  EXPECT_FALSE(descriptor.valid_hmac(nonce, hmac.substr(1)));         // odd length
  EXPECT_FALSE(descriptor.valid_hmac(nonce, hmac.substr(2)));         // too short
  EXPECT_FALSE(descriptor.valid_hmac(nonce, "zz" + hmac.substr(2)));  // not hexadecimal
  EXPECT_FALSE(descriptor.valid_hmac(nonce, ""));
}

TEST(Descriptor, SecretsAreThirtyAlphanumericsAndDiffer) {
  const std::string a = Descriptor::generate_secret();
  const std::string b = Descriptor::generate_secret();
  EXPECT_EQ(a.size(), 30u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::ranges::all_of(a, [](unsigned char c) { return std::isalnum(c); }));
}

}  // namespace
}  // namespace zv::service
