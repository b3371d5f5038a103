// Fuzzes the service descriptor file: a file that reads is written and reads back the same; a
// descriptor built from it proves its own HMAC challenges (in either case of hexadecimal) and
// refuses a changed one.

#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_targets.hpp"
#include "service/src/descriptor/descriptor.hpp"
#include "utils/src/json/json_reader.hpp"

namespace {

using zv::service::Descriptor;
using zv::service::DescriptorFile;

std::string upper_case(std::string text) {
  for (char& c : text) {
    c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return text;
}

void check_challenges(const Descriptor& descriptor) {
  const auto challenge = descriptor.generate_hmac_challenge();
  if (!descriptor.valid_hmac(challenge.nonce, challenge.hmac) ||
      !descriptor.valid_hmac(challenge.nonce, upper_case(challenge.hmac))) {
    zv::fuzz::property_failed("a descriptor refuses its own challenge", challenge.hmac);
  }
  if (descriptor.valid_hmac(challenge.nonce + "x", challenge.hmac) ||
      descriptor.valid_hmac(challenge.nonce, challenge.hmac.substr(1))) {
    zv::fuzz::property_failed("a descriptor accepts a changed challenge", challenge.hmac);
  }
}

}  // namespace

void zv::fuzz::fuzz_descriptor_file(std::string_view input) {
  const auto file = zv::json::read_document(input, DescriptorFile::read);
  if (!file) {
    return;
  }
  const std::string written = file->to_json().dump();
  const auto again = zv::json::read_document(written, DescriptorFile::read);
  if (!again || again->to_json().dump() != written) {
    property_failed("a written descriptor does not read back the same", written);
  }
  const auto descriptor = Descriptor::from_file(*file);
  if (!descriptor) {
    return;
  }
  (void)descriptor->debug();
  check_challenges(*descriptor);
}
