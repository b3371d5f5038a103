// Fuzzes the session cache file that start-up reads back: a cache that reads is written as the
// writer thread writes it and reads back the same.

#include <string>
#include <string_view>

#include "client/src/ombrexd_session_cache.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_targets.hpp"
#include "utils/src/json/json_reader.hpp"

void zv::fuzz::fuzz_session_cache_file(std::string_view input) {
  using namespace zv::client;
  const auto cache = zv::json::read_document(input, read_ombrexd_session_cache);
  if (!cache) {
    return;
  }
  const auto json = write_ombrexd_session_cache(*cache);
  if (!json) {
    return;  // times before 1970 are refused when writing
  }
  const std::string written = json->dump(2);
  const auto again = zv::json::read_document(written, read_ombrexd_session_cache);
  if (!again) {
    property_failed("a written session cache does not read back",
                    written + "\n" + again.error().debug());
  }
  if (!(*again == *cache)) {
    property_failed("a written session cache reads back different", written);
  }
}
