// Fuzzes the fold reader (a JSON array checked by Fold::try_from) and checks that every fold it
// accepts is written and read back unchanged.

#include <string_view>

#include "crdb/src/request/fold.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_targets.hpp"
#include "utils/src/json/json_reader.hpp"

void zv::fuzz::fuzz_fold(std::string_view input) {
  using zv::crdb::read_fold;
  const auto document = zv::json::parse(input);
  if (!document) {
    return;
  }
  const auto fold = read_fold(*document);
  if (!fold) {
    return;
  }
  const auto written = fold->to_json();
  if (!written) {
    zv::fuzz::property_failed("a fold that was read cannot be written", written.error().message());
  }
  const auto again = read_fold(zv::json::Json::parse(written->dump()));
  if (!again || !(*again == *fold)) {
    zv::fuzz::property_failed("the written fold reads back different", written->dump());
  }
}
