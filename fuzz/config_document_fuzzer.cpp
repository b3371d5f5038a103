// Fuzzes the readers of the query server's configuration answer: the fast reader and the full
// one it stands in for. The client's reader must accept and refuse exactly what the full one
// does, with the same document or the same words, and whatever the fast reader takes alone the
// full one must read to the same document.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/src/config_answer_reader.hpp"
#include "client/src/fast_config_data_reader.hpp"
#include "fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zv::fuzz::as_text(data, size);
  const auto full = zv::client::read_config_answer_in_full(text);
  const auto answer = zv::client::read_config_answer(text);
  if (answer.has_value() != full.has_value()) {
    zv::fuzz::property_failed("the client's reader and the full one disagree on accepting", text);
  }
  if (answer && *answer != *full) {
    zv::fuzz::property_failed("the client's reader and the full one read different answers", text);
  }
  if (!answer && answer.error().message() != full.error().message()) {
    zv::fuzz::property_failed("the client's reader words a refusal differently",
                              answer.error().message());
  }
  if (const auto fast = zv::client::read_config_data_fast(text)) {
    if (!full || zv::client::ConfigResponse{*fast} != *full) {
      zv::fuzz::property_failed("the fast reader takes a text the full one reads otherwise", text);
    }
  }
  return 0;
}
