// Fuzzes the configuration document a query server answers for a session token, which every
// authenticated request reads: the answer is read leniently, as the client reads it, and a
// document that reads is written and reads back the same.

#include <string>
#include <string_view>

#include "client/src/config_data.hpp"
#include "client/src/config_response.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_targets.hpp"
#include "utils/src/json/json_reader.hpp"

void zv::fuzz::fuzz_ombrexd_config(std::string_view input) {
  using namespace zv::client;
  const auto document = zv::json::parse(input, zv::json::DuplicateKeys::KeepLast);
  if (!document) {
    return;
  }
  auto response = read_config_response(*document);
  if (!response) {
    return;
  }
  const auto config = std::move(*response).into_result();
  if (!config) {
    return;
  }
  OrderedJson out;
  to_json(out, *config);
  const std::string written = out.dump();
  const auto again = zv::json::read_document(written, read_config_data);
  if (!again) {
    property_failed("a written configuration does not read back",
                    written + "\n" + again.error().debug());
  }
  if (!(*again == *config)) {
    property_failed("a written configuration reads back different", written);
  }
}
