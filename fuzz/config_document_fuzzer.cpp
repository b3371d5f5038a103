// Fuzzes the readers of the query server's configuration answer: the fast reader and the full
// one it stands in for. The client's reader must accept and refuse exactly what the full one
// does, with the same document or the same words, and whatever the fast reader takes alone the
// full one must read to the same document.

#include <string_view>

#include "client/src/config_answer_reader.hpp"
#include "client/src/fast_config_data_reader.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_targets.hpp"

void zv::fuzz::fuzz_config_document(std::string_view input) {
  const auto full = zv::client::read_config_answer_in_full(input);
  const auto answer = zv::client::read_config_answer(input);
  if (answer.has_value() != full.has_value()) {
    property_failed("the client's reader and the full one disagree on accepting", input);
  }
  if (answer && *answer != *full) {
    property_failed("the client's reader and the full one read different answers", input);
  }
  if (!answer && answer.error().message() != full.error().message()) {
    property_failed("the client's reader words a refusal differently", answer.error().message());
  }
  if (const auto fast = zv::client::read_config_data_fast(input)) {
    if (!full || zv::client::ConfigResponse{*fast} != *full) {
      property_failed("the fast reader takes a text the full one reads otherwise", input);
    }
  }
}
