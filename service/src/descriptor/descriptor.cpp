/*
 * Loads, generates and checks the service descriptor. The JSON file is read into a DescriptorFile,
 * and from_file validates that into a Descriptor whose secret then signs and checks nonces with
 * HMAC-SHA256. Loading tries the override path alone when one is set, else each search directory
 * in turn. Generating writes a new file with a random secret and then validates it the same way.
 */
#include "service/src/descriptor/descriptor.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "service/src/config/env.hpp"
#include "utils/src/atomic_file.hpp"
#include "utils/src/error_kinds.hpp"
#include "utils/src/hmac.hpp"
#include "utils/src/log.hpp"
#include "utils/src/url.hpp"
#include "utils/src/whole_file.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/rand.h>

namespace zv::service {
namespace {

constexpr std::string_view kTarget = "zv_service::descriptor";
constexpr std::string_view kAlphanumerics =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSecretLength = 30;

// Formats a path as a JSON string literal, in double quotes with any quote or backslash escaped,
// for log and error text.
std::string quoted(const std::filesystem::path& path) {
  return json::Json(path.string()).dump();
}

// A missing file and a file that fails to parse or validate both come back as an error, so the
// search in load treats them alike.
Result<Descriptor> load_from(const std::filesystem::path& path) {
  const DescriptorFile file = ZV_TRY(DescriptorFile::read_from(path));
  return Descriptor::from_file(file);
}

// Turns pairs of hex digits, in either case, into bytes, high digit first: "0aFF" gives {10, 255}.
// An odd length or any non-hex character gives nullopt, and empty text gives an empty vector.
std::optional<std::vector<unsigned char>> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  std::vector<unsigned char> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = nibble(text[i]);
    const int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return bytes;
}

// Creates the target's directory, then writes the file atomically with owner-only access.
Result<void> write_descriptor(const std::filesystem::path& target, const DescriptorFile& file) {
  const auto directory = target.parent_path();
  // A target with no directory part, such as a bare file name, is refused before anything is
  // created.
  if (directory.empty()) {
    return fail(utils::err_not_found("descriptor parent path"));
  }
  std::error_code error;
  // Succeeds when the directory already exists; only a real failure sets `error`.
  std::filesystem::create_directories(directory, error);
  if (error) {
    return fail(Error(error.message()).context("mkdir -p " + quoted(directory)));
  }
  return with_context(utils::atomic_file::write_as_json_pretty(target, file.to_json()),
                      "writing descriptor " + quoted(target));
}

}  // namespace

Result<DescriptorFile> DescriptorFile::read_from(const std::filesystem::path& path) {
  const std::string text = ZV_TRY(utils::read_whole_file(path));
  return json::read_document(text, DescriptorFile::read);
}

json::ReadResult<DescriptorFile> DescriptorFile::read(const json::Json& value) {
  // Every field is required, and reading stops at the first missing or mistyped field, returning
  // its error.
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct OnDisk"));
  auto name = ZV_TRY(object.required("name", json::read_string));
  auto server = ZV_TRY(object.required("server", json::read_string));
  auto secret = ZV_TRY(object.required("secret", json::read_string));
  auto resource = ZV_TRY(object.required("resource", json::read_string));
  auto proxy = ZV_TRY(object.required("proxy", json::read_bool));
  auto enabled = ZV_TRY(object.required("enabled", json::read_bool));
  return DescriptorFile{
      .name = std::move(name),
      .server = std::move(server),
      .secret = std::move(secret),
      .resource = std::move(resource),
      .proxy = std::move(proxy),
      .enabled = std::move(enabled),
  };
}

nlohmann::ordered_json DescriptorFile::to_json() const {
  nlohmann::ordered_json out;
  out["name"] = name;
  out["server"] = server;
  out["secret"] = secret;
  out["resource"] = resource;
  out["proxy"] = proxy;
  out["enabled"] = enabled;
  return out;
}

Result<Descriptor> Descriptor::load(std::string_view name) {
  // When an override path is set it is the only place tried: its failure is returned as is, with
  // no fallback to the search directories.
  if (const auto override_path = env::service_descriptor_path()) {
    log::info(kTarget, "Loading service descriptor from override location {}.",
              override_path->string());
    return load_from(*override_path);
  }
  const auto directories = env::service_descriptor_paths();
  const std::string file_name = std::string(name) + ".json";
  // Directories are tried in the order given, and the first one whose file loads wins; later ones
  // are not read.
  for (const auto& directory : directories) {
    if (auto descriptor = load_from(directory / file_name)) {
      log::info(kTarget, "Loaded service descriptor file {}.", quoted(directory));
      return descriptor;
    }
  }
  std::vector<std::string> quoted_directories;
  for (const auto& directory : directories) {
    quoted_directories.push_back(quoted(directory));
  }
  log::info(kTarget, "Failed to find descriptor file {}.json in search path [{}].", name,
            fmt::join(quoted_directories, ", "));
  return fail(utils::err_not_found("no such descriptor"));
}

Result<Descriptor> Descriptor::generate(std::string_view name, std::uint16_t port) {
  const DescriptorFile file{
      .name = std::string(name),
      .server = fmt::format("http://localhost:{}", port),
      .secret = generate_secret(),
      .resource = fmt::format("/api/{}", name),
      .proxy = true,
      .enabled = true,
  };
  // The file goes to the override path when one is set (the same place load reads alone), else to
  // <services path>/<name>.json.
  const auto target = env::service_descriptor_path().value_or(env::var_services_path() /
                                                              (std::string(name) + ".json"));
  ZV_TRY(write_descriptor(target, file));
  return from_file(file);
}

Result<Descriptor> Descriptor::from_file(const DescriptorFile& file) {
  const utils::Url url = ZV_TRY(utils::Url::parse(file.server));
  const std::uint16_t port = url.port_or_default();
  if (port == 0 || !url.has_host()) {
    return fail(utils::InvalidArgError{"server", file.server});
  }
  Descriptor descriptor;
  descriptor.server_ = file.server;
  descriptor.host_ = url.host();
  descriptor.port_ = port;
  // The secret text is kept as is and used directly as the HMAC key; name and enabled are not
  // kept.
  descriptor.secret_bytes_ = file.secret;
  descriptor.resource_ = file.resource;
  descriptor.proxy_ = file.proxy;
  return descriptor;
}

std::string Descriptor::generate_secret() {
  // Bytes at or above 248 (= 4 * 62) are drawn again, so every character is equally likely.
  constexpr unsigned kAcceptBelow = 248;
  std::string secret;
  secret.reserve(kSecretLength);
  // Each round draws 64 bytes. Bytes left over once 30 characters are filled are discarded, and
  // another round follows only when too few bytes were accepted.
  std::array<unsigned char, 64> random{};
  while (secret.size() < kSecretLength) {
    // RAND_bytes returns 1 on success; any other result ends the process through fatal.
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
      fatal("the system's random generator failed");
    }
    for (const unsigned char byte : random) {
      if (byte < kAcceptBelow && secret.size() < kSecretLength) {
        // Example: byte 65 gives 65 % 62 = 3, the character 'D'; a byte of 250 is skipped.
        secret += kAlphanumerics[byte % kAlphanumerics.size()];
      }
    }
  }
  return secret;
}

HmacChallenge Descriptor::generate_hmac_challenge() const {
  HmacChallenge challenge;
  // The nonce is a fresh secret, so each challenge carries a new 30-character nonce.
  challenge.nonce = generate_secret();
  const utils::Sha256Digest digest = utils::hmac_sha256(secret_bytes_, challenge.nonce);
  for (const unsigned char byte : digest) {
    // Two lower-case hex digits per digest byte, so byte 10 appends "0a".
    challenge.hmac += fmt::format("{:02x}", byte);
  }
  return challenge;
}

bool Descriptor::valid_hmac(std::string_view nonce, std::string_view hmac) const {
  // Odd-length or non-hex input is refused before any HMAC is computed.
  const auto decoded = decode_hex(hmac);
  if (!decoded) {
    return false;
  }
  return utils::constant_time_equal(*decoded, utils::hmac_sha256(secret_bytes_, nonce));
}

std::string Descriptor::debug() const {
  return fmt::format("Descriptor {{ server: {}, host: {}, port: {}, resource: {}, proxy: {} }}",
                     json::Json(server_).dump(), json::Json(host_).dump(), port_,
                     json::Json(resource_).dump(), proxy_);
}

}  // namespace zv::service
