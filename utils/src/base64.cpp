/*
 * Encodes and decodes padded base64 in either alphabet. Encoding packs each group of up to three
 * bytes into a 24-bit number and emits four 6-bit symbols, padding the missing ones. Decoding
 * looks each symbol up in a 256-entry table per alphabet and reverses the packing. It then
 * re-encodes its result and compares that with the input, so any spelling other than the encoder's
 * is refused.
 */
#include "utils/src/base64.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include <fmt/format.h>

namespace zv::utils {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kPad = '=';
constexpr int kNotInAlphabet = -1;

std::string_view symbols(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::Standard ? kStandard : kUrlSafe;
}

// The value of each byte in the alphabet, or kNotInAlphabet.
std::array<int, 256> value_table(Base64Alphabet alphabet) {
  std::array<int, 256> table{};
  table.fill(kNotInAlphabet);
  const std::string_view chars = symbols(alphabet);
  for (std::size_t value = 0; value < chars.size(); ++value) {
    table[static_cast<unsigned char>(chars[value])] = static_cast<int>(value);
  }
  return table;
}

Error invalid_byte(std::string_view text, std::size_t offset) {
  return Error(
      fmt::format("Invalid byte {}, offset {}.", static_cast<unsigned char>(text[offset]), offset));
}

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet) {
  const std::string_view chars = symbols(alphabet);
  std::string out;
  // Four symbols for each started group of three bytes: 5 bytes give 4 * 2 = 8 characters.
  out.reserve(4 * ((bytes.size() + 2) / 3));
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < count ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // count bytes carry count + 1 symbols: the one byte 0x4D gives group 0x4D0000, symbols 19
      // and 16 ("TQ"), then "==".
      out += k <= count ? chars[(group >> (18 - 6 * k)) & 0x3f] : kPad;
    }
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet) {
  // Each table is built once, on the first call.
  static const std::array<int, 256> standard = value_table(Base64Alphabet::Standard);
  static const std::array<int, 256> url_safe = value_table(Base64Alphabet::UrlSafe);
  const std::array<int, 256>& values = alphabet == Base64Alphabet::Standard ? standard : url_safe;

  std::size_t padding = 0;
  // At most two trailing "=" count as padding; any other "=" is checked against the alphabet below
  // and reported as an invalid byte.
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == kPad) {
    ++padding;
  }
  const std::size_t symbols_end = text.size() - padding;
  for (std::size_t offset = 0; offset < symbols_end; ++offset) {
    if (values[static_cast<unsigned char>(text[offset])] == kNotInAlphabet) {
      return fail(invalid_byte(text, offset));
    }
  }
  // Checked after the symbols, so that a bad byte is reported by its offset first.
  if (text.size() % 4 != 0) {
    return fail("Invalid padding.");
  }
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::size_t offset = i + k;
      group = (group << 6) |
              (offset < symbols_end
                   ? static_cast<std::uint32_t>(values[static_cast<unsigned char>(text[offset])])
                   : 0u);
    }
    // Whole bytes in this group: 4 symbols give 3, 3 give 18 / 8 = 2, 2 give 1, and 1 gives 0,
    // which the re-encoding check then refuses; min caps groups before the last, where more than
    // four symbols remain.
    const std::size_t count = std::min<std::size_t>(3, (symbols_end - i) * 6 / 8);
    for (std::size_t k = 0; k < count; ++k) {
      bytes += static_cast<char>((group >> (16 - 8 * k)) & 0xff);
    }
  }
  // Bits below the last whole byte must be zero: only then is the spelling the encoder's.
  if (base64_encode(bytes, alphabet) != text) {
    return fail("Invalid last symbol.");
  }
  return bytes;
}

}  // namespace zv::utils
