#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "utils/src/error.hpp"
#include "utils/src/json/json_reader.hpp"

#include <nlohmann/json.hpp>

namespace zv::service {

// DescriptorFile: the service descriptor as written on disk; the query servers installed beside
// the service read it to learn where the service listens and the secret they share with it.
struct DescriptorFile {
  std::string name;
  std::string server;  // base URL the service listens at
  std::string secret;
  std::string resource;  // path prefix of the service's API
  bool proxy = true;
  bool enabled = true;

  static json::ReadResult<DescriptorFile> read(const json::Json& value);
  // Reads and parses the file at `path`.
  static Result<DescriptorFile> read_from(const std::filesystem::path& path);
  nlohmann::ordered_json to_json() const;
};

// HmacChallenge: a fresh nonce and its HMAC under the descriptor's secret, sent when the service
// logs in to a query server.
struct HmacChallenge {
  std::string nonce;
  std::string hmac;  // 64 lower-case hexadecimal digits
};

// Descriptor: the service's own descriptor in memory: where it listens and the shared secret
// that proves requests between it and its query servers.
class Descriptor {
 public:
  // Searches the override path, else the published descriptor directories, for <name>.json.
  static Result<Descriptor> load(std::string_view name);
  // Writes a new descriptor for http://localhost:<port> with a new secret and returns it.
  static Result<Descriptor> generate(std::string_view name, std::uint16_t port);
  // Checks the "server" URL (it needs a host and a port, explicit or the scheme's default).
  static Result<Descriptor> from_file(const DescriptorFile& file);

  // 30 characters drawn uniformly from ASCII letters and digits with a cryptographic generator.
  static std::string generate_secret();

  HmacChallenge generate_hmac_challenge() const;
  // True when `hmac` (hexadecimal, either case) is HMAC-SHA256 of `nonce` under the secret;
  // compared in constant time.
  bool valid_hmac(std::string_view nonce, std::string_view hmac) const;

  const std::string& server() const { return server_; }
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  const std::string& resource() const { return resource_; }
  bool proxy() const { return proxy_; }

  // For the start-up log; the secret is left out.
  std::string debug() const;

 private:
  std::string server_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::string secret_bytes_;
  std::string resource_;
  bool proxy_ = true;
};

}  // namespace zv::service
